/*
 * Carries out the device's outstanding Modbus request over one TCP or serial line. libmodbus
 * connects and sets up the port, while the frames are sent, read and timed here and checked by
 * OutgoingRequest. execute takes the request and transact runs it: open if needed, wait for
 * silence on RTU, send, read the echo, then receive, which scans received_ until it holds an
 * answer. The result reaches the device through its buffers and process_payload, a failure through
 * deliver_error. The receive buffer, the time marks and unsettled_ carry state between these steps
 * and into the next request.
 */
#include "runtime/modbus_line.h"

#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace hostrt {

namespace {

// The device's buffers hold the largest read the protocol allows, so a read
// lands in them directly.
static_assert(SPModbus::max_read_bits == MODBUS_MAX_READ_BITS, "bit_buffer holds one read");
static_assert(SPModbus::max_read_registers == MODBUS_MAX_READ_REGISTERS,
              "register_buffer holds one read");

// Room for an incomplete answer and what arrives with it.
constexpr std::size_t receive_room = 2 * OutgoingRequest::max_answer_frame;

// Links the function code of a read to the table process_payload is told of, and says whether the
// answer carries packed bits or 16-bit registers.
struct TableOf {
    std::uint8_t function;
    SPModbus::tab_type table;
    bool bits;
};

const TableOf tables[] = {
    {MODBUS_FC_READ_COILS, SPModbus::TAB_BITS, true},
    {MODBUS_FC_READ_DISCRETE_INPUTS, SPModbus::TAB_INPUT_BITS, true},
    {MODBUS_FC_READ_HOLDING_REGISTERS, SPModbus::TAB_REGISTERS, false},
    {MODBUS_FC_READ_INPUT_REGISTERS, SPModbus::TAB_INPUT_REGISTERS, false},
};

// Modbus sends the high byte first: 0x12, 0x34 gives 0x1234.
std::uint16_t word_at(const std::uint8_t* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

// The most a line is made to rest after a failure. settle_gap and longest_exchange both use it, so
// the time budget follows the real wait.
constexpr std::chrono::milliseconds max_settle_gap{100};

bool is_exception(int error)
{
    // libmodbus numbers exception answers as MODBUS_ENOBASE plus the exception code; its own
    // errors, such as a bad CRC, begin at MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX and are not
    // exceptions.
    return error > MODBUS_ENOBASE && error < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX;
}

Fault with_text(int error, const std::string& what)
{
    return {error, std::string(modbus_strerror(error)) + ": " + what};
}

// An answer or echo that began and broke off, or came too slowly: counted
// with the time-outs, but said as what came, since the line was not silent.
Fault cut_short(const std::string& what)
{
    return {ETIMEDOUT, what};
}

// Places a checked answer in the device's buffers; returns how many bits or
// registers it placed.
unsigned unpack(const OutgoingRequest::Scan& answer, const Request& request, SPModbus& device,
                SPModbus::tab_type& table)
{
    const std::uint8_t* pdu = answer.pdu;
    table = SPModbus::TAB_REGISTERS;
    // The answer to a single write is function, address and value, so the value starts at byte 3.
    if (pdu[0] == MODBUS_FC_WRITE_SINGLE_REGISTER) {
        device.register_buffer[0] = word_at(pdu + 3);
        return 1;
    }
    // The answer to a multiple write holds no values. The device gets the function code in the
    // first register and the number of registers written in the second, hence a length of 2.
    if (pdu[0] == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) {
        device.register_buffer[0] = MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
        device.register_buffer[1] = word_at(pdu + 3);
        return 2;
    }
    const unsigned count = static_cast<unsigned>(request.count);
    for (const TableOf& of : tables)
        if (of.function == pdu[0]) {
            table = of.table;
            // The data follows the function and the byte count. Bits are packed lowest first: bit
            // 10 is bit 2 of pdu[3]. Registers take two bytes each: register 3 starts at pdu + 8.
            for (unsigned i = 0; i < count; ++i)
                if (of.bits)
                    device.bit_buffer[i] = pdu[2 + i / 8] >> (i % 8) & 1;
                else
                    device.register_buffer[i] = word_at(pdu + 2 + 2 * i);
        }
    return count;
}

std::string bytes_text(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

long long whole_ms(std::chrono::steady_clock::duration span)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

int remaining_ms(std::chrono::steady_clock::time_point deadline)
{
    // Rounded up, since 0.4 ms cut to 0 would make poll return before the deadline. A deadline
    // already past gives 0, a single look without waiting; a negative value would make poll wait
    // for ever.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A line that echoes and is not set to hands the request back where the
// answer should begin.
bool heard_own_request(const std::vector<std::uint8_t>& frame,
                       const std::vector<std::uint8_t>& received)
{
    // An RTU answer begins with the same unit and function bytes as its request anyway, so two
    // equal bytes prove nothing.
    constexpr std::size_t enough_to_tell = 3;
    const std::size_t compared = std::min(frame.size(), received.size());
    return compared >= enough_to_tell &&
           std::equal(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(compared),
                      received.begin());
}

}  // namespace

std::string ModbusLine::Exchange::what() const
{
    // A fault without a message of its own is described by libmodbus's text for its number.
    if (ok())
        return {};
    return message.empty() ? modbus_strerror(error) : message;
}

// The line reports these when it found the peer gone or could not reach it:
// closed, reset or refused connections, a name that does not resolve, a
// serial adapter unplugged (or its device gone) or a pseudo-terminal whose
// other end closed.
bool ModbusLine::Exchange::line_lost() const
{
    // Time-outs, garbled answers and exceptions fall to the default: they say nothing about the
    // line being gone.
    switch (error) {
    case ECONNRESET:
    case ECONNREFUSED:
    case EPIPE:
    case ENOTCONN:
    case EHOSTUNREACH:
    case EBADF:
    case EIO:
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return true;
    default:
        return false;
    }
}

ModbusLine::ModbusLine(const Endpoint& endpoint, int slave,
                       std::chrono::milliseconds response_timeout)
    : endpoint_(endpoint),
      framing_(std::holds_alternative<TcpAddress>(endpoint) ? Framing::tcp : Framing::rtu),
      context_(new_context(endpoint)),
      slave_(static_cast<std::uint8_t>(slave)),
      response_timeout_(response_timeout)
{
    // Filled for serial lines only; the later tests of timing_ thereby tell RTU from TCP.
    if (const SerialLine* serial = std::get_if<SerialLine>(&endpoint))
        timing_.emplace(*serial);
    // libmodbus takes seconds and microseconds apart: 1500 ms becomes 1 and 500000.
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(response_timeout).count();
    if (modbus_set_slave(context_.get(), slave) == -1 ||
        modbus_set_response_timeout(context_.get(), static_cast<std::uint32_t>(micros / 1000000),
                                    static_cast<std::uint32_t>(micros % 1000000)) == -1)
        throw std::runtime_error(endpoint_text(endpoint) + ": " + modbus_strerror(errno));
    // The first open happens here, so a line that cannot be reached fails the construction,
    // whereas a later loss is only reported by the exchange.
    const Fault failed = open();
    if (failed.error == 0)
        return;
    const std::string text =
        endpoint_text(endpoint) + ": " +
        (failed.message.empty() ? modbus_strerror(failed.error) : failed.message);
    // A port that is taken gets its own exception type, so that a caller can tell it from a wrong
    // setting or a missing device.
    if (failed.error == EBUSY)
        throw PortInUse(text);
    throw std::runtime_error(text);
}

ModbusLine::Exchange ModbusLine::execute(SPModbus& device)
{
    // Taken before anything is delivered, so a request the device makes while it handles the
    // answer stays outstanding for the next call.
    Exchange exchange{take_request(device), 0, {}};
    if (!exchange.performed())
        return exchange;
    SPModbus::tab_type table = SPModbus::TAB_REGISTERS;
    unsigned length = 0;
    const Fault failed = transact(exchange.request, device, table, length);
    if (failed.error != 0) {
        exchange.error = failed.error;
        exchange.message = failed.message;
        exchange.echoed = failed.echoed;
        // The device hears of the failure as well as the caller; nothing here repeats the request.
        deliver_error(device);
        return exchange;
    }
    // unpack has already filled the buffers, so only the call remains.
    device.process_payload(table, length);
    return exchange;
}

void ModbusLine::address(int slave, std::chrono::milliseconds response_timeout)
{
    // Each request is built with slave_ and timed with response_timeout_, so both apply from the
    // next one on and the line stays open.
    slave_ = static_cast<std::uint8_t>(slave);
    response_timeout_ = response_timeout;
}

std::chrono::milliseconds ModbusLine::longest_exchange(const Endpoint& endpoint,
                                                       std::chrono::milliseconds response_timeout)
{
    const SerialLine* serial = std::get_if<SerialLine>(&endpoint);
    if (serial == nullptr)
        return response_timeout;
    // The sum for RTU is the silence before the request, one longest frame for the line to fall
    // quiet, one for the request, the time-out up to the first character and one for the answer.
    // With 100 ms of silence, 300 ms a frame and a time-out of 1000 ms that makes 100 + 600 + 1000
    // + 300 = 2000 ms.
    const LineTiming timing(*serial);
    const auto longest_frame = timing.answer_allowance(OutgoingRequest::max_answer_frame);
    const auto silence = std::max<Clock::duration>(timing.frame_spacing() + serial->message_wait,
                                                   std::min<Clock::duration>(response_timeout,
                                                                             max_settle_gap));
    return std::chrono::ceil<std::chrono::milliseconds>(silence + 2 * longest_frame +
                                                        response_timeout + longest_frame);
}

void ModbusLine::echo(bool on)
{
    // Changes the line's own copy of the endpoint, which read_echo consults for each request; a
    // TCP line ignores the call.
    if (SerialLine* serial = std::get_if<SerialLine>(&endpoint_))
        serial->echo = on;
}

Fault ModbusLine::open()
{
    if (const TcpAddress* tcp = std::get_if<TcpAddress>(&endpoint_)) {
        try {
            // The addresses are not used: this only finds out whether the name resolves, so that
            // the fault can say why not.
            resolve(*tcp);
        } catch (const std::runtime_error& unresolved) {
            // libmodbus would report it as a refused connection.
            return {EHOSTUNREACH, unresolved.what()};
        }
    }
    if (const SerialLine* serial = std::get_if<SerialLine>(&endpoint_)) {
        // Claimed before the connect, because modbus_connect already changes the port's baud rate
        // and framing, which would disturb another user of it.
        const Fault taken = claim_.take(serial->device);
        if (taken.error != 0)
            return taken;
    }
    if (modbus_connect(context_.get()) == -1) {
        // Saved before the release, which may change errno.
        const int error = errno;
        claim_.release();
        // libmodbus leaves a connect that timed out as still in progress.
        if (error == EINPROGRESS)
            return with_text(ETIMEDOUT, "the connection was not accepted within the time-out");
        return {error, {}};
    }
    claim_.exclude_others();
    const Fault refused = enter_rs485();
    if (refused.error != 0) {
        // The port is open by now, so both the connection and the claim have to be given back.
        close();
        return refused;
    }
    if (framing_ == Framing::tcp && connected_to_itself(modbus_get_socket(context_.get()))) {
        // Not libmodbus's shutdown and close: those leave the port in
        // TIME-WAIT, and the peer meant to listen there could not bind it
        // for minutes.
        close_with_reset(modbus_get_socket(context_.get()));
        // The descriptor is closed already. Left in the context, its number would be closed again
        // later, when it may belong to another file.
        modbus_set_socket(context_.get(), -1);
        return with_text(ECONNREFUSED, "the connection met itself; nothing listens on port " +
                                           std::to_string(std::get<TcpAddress>(endpoint_).port));
    }
    // Set last, so that a return above leaves the line marked closed and the next request tries to
    // open it again.
    open_ = true;
    received_.clear();
    // Nothing is known of the bus before this moment, so the silence before the first request is
    // counted from here.
    quiet_since_ = Clock::now();
    return {};
}

// The kernel switches the transceiver with RTS around each frame; a device
// whose driver cannot is refused, since the line would never hear an answer.
Fault ModbusLine::enter_rs485()
{
    const SerialLine* serial = std::get_if<SerialLine>(&endpoint_);
    if (serial == nullptr || !serial->rs485)
        return {};
    serial_rs485 mode{};
    // RTS is high while sending; without SER_RS485_RTS_AFTER_SEND it goes low afterwards, which
    // lets the transceiver receive.
    mode.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    mode.delay_rts_before_send = static_cast<std::uint32_t>(serial->rs485_delay_before_ms);
    mode.delay_rts_after_send = static_cast<std::uint32_t>(serial->rs485_delay_after_ms);
    if (ioctl(modbus_get_socket(context_.get()), TIOCSRS485, &mode) == 0)
        return {};
    const int error = errno;
    return {error, serial->device + " does not take the kernel's RS-485 mode (rs485: true): " +
                       std::strerror(error) +
                       "; adapters that switch direction themselves, as most USB ones do, "
                       "need it off"};
}

void ModbusLine::close()
{
    modbus_close(context_.get());
    claim_.release();
    open_ = false;
    // Bytes left from this connection must not be read as the start of an answer on the next one.
    received_.clear();
}

Fault ModbusLine::transact(const Request& request, SPModbus& device, SPModbus::tab_type& table,
                           unsigned& length)
{
    // A line closed by an earlier failure is opened again here, so recovery needs no call from
    // outside.
    if (!open_) {
        const Fault failed = open();
        if (failed.error != 0)
            return failed;
    }
    try {
        // The count goes up for each request, so that TCP frames differ in their transaction
        // number. A request the constructor refuses ends in the catch below, before a byte is
        // sent.
        const OutgoingRequest outgoing(request, framing_, slave_, ++transaction_);
        if (timing_) {
            const Fault noisy = wait_for_silence();
            if (noisy.error != 0)
                return noisy;
            // Set before sending, so that an early return below leaves it set and the next request
            // waits for the settle gap. It is cleared after a full answer or an exception, both of
            // which leave no rest on the wire.
            unsettled_ = true;
        }
        const Clock::time_point start = Clock::now();
        const Fault unsent = send(outgoing.frame(), start + response_timeout_);
        if (unsent.error != 0)
            return unsent;
        Clock::time_point first_by = start + response_timeout_;
        if (timing_) {
            // The request is still on the wire when write returns.
            const Clock::time_point sent = Clock::now();
            // The end of the request is reckoned, not seen: 8 bytes at 9600 8N1 take a little over
            // 8 ms. quiet_since_ may therefore lie in the future.
            quiet_since_ = sent + timing_->wire_time(outgoing.frame().size());
            const Fault echo = read_echo(outgoing, sent);
            if (echo.error != 0)
                return echo;
            // The unit gets the full time-out from the end of the request. The later of the two
            // times counts, since reading an echo may have taken longer than the reckoned sending
            // time.
            first_by = std::max(quiet_since_, Clock::now()) + response_timeout_;
        }
        const Fault failed = receive(outgoing, request, device, first_by, table, length);
        unsettled_ = failed.error != 0 && !is_exception(failed.error);
        return failed;
    } catch (const std::invalid_argument& refused) {
        return with_text(EINVAL, refused.what());
    }
}

// RTU frames carry no id and are told apart by silence: a request waits
// until the line has been quiet for the frame spacing and the message wait
// (after a failure, for the settle gap at least), and whatever arrived
// before it, a late answer or noise, goes unread.
Fault ModbusLine::wait_for_silence()
{
    const SerialLine& serial = std::get<SerialLine>(endpoint_);
    Clock::duration gap = timing_->frame_spacing() + serial.message_wait;
    const Clock::time_point now = Clock::now();
    // Time enough for the rest of the longest answer to pass.
    Clock::time_point limit =
        now + gap + timing_->answer_allowance(OutgoingRequest::max_answer_frame);
    if (unsettled_) {
        gap = std::max(gap, settle_gap());
        // After a failure the quiet before now does not count, but a request still going out, with
        // its end in the future, does.
        quiet_since_ = std::max(quiet_since_, now);
        limit += gap;
    }
    received_.clear();
    const int fd = modbus_get_socket(context_.get());
    std::uint8_t discarded[receive_room];
    for (;;) {
        // Reckoned anew in each pass, because every byte read moves quiet_since_ and starts the
        // gap again. With a gap of 4 ms and the last byte 1 ms ago, poll waits 3 ms. When the gap
        // has long passed it still looks once, so bytes waiting in the kernel are found and
        // dropped.
        const Clock::time_point silent_enough = quiet_since_ + gap;
        pollfd line{fd, POLLIN, 0};
        const int ready = poll(&line, 1, remaining_ms(std::min(silent_enough, limit)));
        if (ready == 0 && Clock::now() >= silent_enough)
            return {};
        if (ready > 0) {
            const ssize_t got = read(fd, discarded, sizeof discarded);
            // A read of 0 bytes means the other end is gone, but it does not set errno, which lost
            // reports.
            if (got == 0)
                errno = EIO;
            if (got == 0 || (got == -1 && errno != EAGAIN && errno != EINTR))
                return lost();
            quiet_since_ = Clock::now();
        }
        // Keeps a bus that chatters without pause from holding the request up for ever.
        if (Clock::now() >= limit)
            return with_text(EMBBADDATA, "the line never fell silent for the request");
    }
}

// Long enough for an answer a little late, short beside a round.
ModbusLine::Clock::duration ModbusLine::settle_gap() const
{
    return std::min<Clock::duration>(response_timeout_, max_settle_gap);
}

Fault ModbusLine::send(const std::vector<std::uint8_t>& frame, Clock::time_point deadline)
{
    const int fd = modbus_get_socket(context_.get());
    for (std::size_t done = 0; done < frame.size();) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a signal that ends the process,
        // and MSG_DONTWAIT leaves the waiting to poll below, where the deadline applies.
        const ssize_t sent =
            framing_ == Framing::tcp
                ? ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                : write(fd, frame.data() + done, frame.size() - done);
        if (sent > 0) {
            // A write may take only part of the frame; the next pass goes on from there.
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent == -1 && errno != EAGAIN && errno != EINTR)
            return lost();
        pollfd line{fd, POLLOUT, 0};
        if (poll(&line, 1, remaining_ms(deadline)) == 0)
            return with_text(ETIMEDOUT, "the request could not be sent");
    }
    return {};
}

// An echoing line hands back the request as it goes out; a byte that
// differs is another sender on the bus at the same time.
Fault ModbusLine::read_echo(const OutgoingRequest& outgoing, Clock::time_point sent)
{
    if (!std::get<SerialLine>(endpoint_).echo)
        return {};
    const std::vector<std::uint8_t>& frame = outgoing.frame();
    const Clock::time_point by = sent + timing_->answer_allowance(frame.size());
    while (received_.size() < frame.size()) {
        const Wait wait = read_more(by);
        if (wait == Wait::lost)
            return lost();
        if (wait == Wait::timed_out) {
            const std::size_t partial = received_.size();
            // Half an echo left here would be scanned as the start of an answer.
            received_.clear();
            if (partial == 0)
                return with_text(ETIMEDOUT, "no echo of the request, though the line is set to echo");
            return cut_short("the echo of the request stopped after " + std::to_string(partial) + " of " +
                             bytes_text(frame.size()));
        }
    }
    // received_ is at least as long as the frame once the loop has ended, which std::mismatch
    // needs with this form of call.
    const auto differs = std::mismatch(frame.begin(), frame.end(), received_.begin());
    if (differs.first != frame.end()) {
        const std::size_t at = static_cast<std::size_t>(differs.first - frame.begin());
        // Bytes that scan as an answer, or as the beginning of one, show a line that does not echo
        // rather than a collision.
        const bool answer_instead = outgoing.scan(received_.data(), received_.size()).kind !=
                                    OutgoingRequest::Scan::rejected;
        received_.clear();
        if (answer_instead)
            return with_text(EMBBADDATA, "no echo of the request, though the line is set to "
                                         "echo: the answer came instead");
        // Counted from 1 for the reader: a difference at index 2 is byte 3.
        return with_text(EMBBADDATA, "the echo of the request differs at byte " +
                                         std::to_string(at + 1) + " of " +
                                         std::to_string(frame.size()) +
                                         ": a collision on the bus");
    }
    // Only the echo goes; what came in the same read after it already belongs to the answer.
    received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(frame.size()));
    // first_at_ still marks the first byte of the echo. Moved on, the time allowed for the answer
    // is not used up by the echo.
    first_at_ = latest_at_;
    return {};
}

Fault ModbusLine::receive(const OutgoingRequest& outgoing, const Request& request,
                          SPModbus& device, Clock::time_point first_by, SPModbus::tab_type& table,
                          unsigned& length)
{
    // Remembers the last stale answer, so that a wait which then ends in nothing reports it
    // instead of a bare time-out.
    Fault skipped;
    for (;;) {
        // Scanned before reading, as the answer's first bytes may have come with the echo or
        // behind a stale frame.
        const OutgoingRequest::Scan scan = outgoing.scan(received_.data(), received_.size());
        const auto taken = received_.begin() + static_cast<std::ptrdiff_t>(scan.frame_length);
        switch (scan.kind) {
        case OutgoingRequest::Scan::answer:
            // Unpacked before the erase, which shifts the bytes the scan looked at.
            length = unpack(scan, request, device, table);
            received_.erase(received_.begin(), taken);
            return {};
        case OutgoingRequest::Scan::exception:
            received_.erase(received_.begin(), taken);
            return scan.fault;
        case OutgoingRequest::Scan::stale:
            // A stale frame is dropped and the rest scanned at once. first_by stays as it was, so
            // stale frames do not lengthen the wait for the first byte.
            skipped = scan.fault;
            received_.erase(received_.begin(), taken);
            continue;
        case OutgoingRequest::Scan::rejected:
            // The rest of a broken answer must not be read as the next one's:
            // TCP starts afresh, RTU waits for silence before the next request.
            if (framing_ == Framing::tcp)
                close();
            else if (heard_own_request(outgoing.frame(), received_)) {
                Fault echoed = with_text(scan.fault.error, "the answer begins with the request "
                                                           "itself: the line echoes what it sends "
                                                           "(echo: true)");
                echoed.echoed = true;
                return echoed;
            }
            return scan.fault;
        case OutgoingRequest::Scan::incomplete:
            break;
        }
        // The deadline is worked out for each read, since on RTU it moves with the bytes that
        // arrive.
        switch (read_more(receive_by(first_by, outgoing.answer_length()))) {
        case Wait::data:
            break;
        case Wait::lost:
            return lost();
        case Wait::timed_out:
            if (!received_.empty())
                return stopped(outgoing.answer_length());
            return skipped.error != 0 ? skipped : Fault{ETIMEDOUT, {}};
        }
    }
}

// Over TCP the time-out bounds the whole exchange. Over RTU it bounds the
// wait for the first character; then the answer has its wire time, and no
// pause longer than the line's gap limit.
ModbusLine::Clock::time_point ModbusLine::receive_by(Clock::time_point first_by,
                                                     std::size_t answer_length) const
{
    if (!timing_ || received_.empty())
        return first_by;
    // The earlier limit wins. With 30 ms allowed for the answer and 20 ms for a gap, a last byte
    // 15 ms after the first gives min(30, 35) = 30 ms after the first.
    return std::min(first_at_ + timing_->answer_allowance(answer_length),
                    latest_at_ + timing_->character_gap_limit());
}

Fault ModbusLine::stopped(std::size_t answer_length)
{
    const std::size_t partial = received_.size();
    received_.clear();
    if (!timing_) {
        // The rest of the answer may still come; closing keeps it from being taken for the next
        // one's.
        close();
        return cut_short("the answer stopped after " + bytes_text(partial));
    }
    const Clock::time_point now = Clock::now();
    const std::string got = std::to_string(partial) + " of " + bytes_text(answer_length);
    // Tells which limit of receive_by ran out: a pause within the answer, or else the time for the
    // whole of it.
    if (now - latest_at_ >= timing_->character_gap_limit())
        return cut_short("the answer stopped after " + got + ", with no byte for " +
                         std::to_string(whole_ms(now - latest_at_)) + " ms");
    const SerialLine& serial = std::get<SerialLine>(endpoint_);
    return cut_short("the answer came too slowly for " + std::to_string(serial.baud) + " baud: " + got +
                     " in " + std::to_string(whole_ms(now - first_at_)) + " ms, which the line carries in " +
                     std::to_string(whole_ms(timing_->wire_time(answer_length))) + " ms");
}

ModbusLine::Wait ModbusLine::read_more(Clock::time_point deadline)
{
    const int fd = modbus_get_socket(context_.get());
    pollfd line{fd, POLLIN, 0};
    const int ready = poll(&line, 1, remaining_ms(deadline));
    if (ready == 0)
        return Wait::timed_out;
    // A signal counts as data although nothing came: the caller then looks at its buffer again and
    // returns here with its own deadline.
    if (ready == -1)
        return errno == EINTR ? Wait::data : Wait::lost;
    const std::size_t had = received_.size();
    // Grown to full size for the read and cut back to what arrived. There must be room left, since
    // a read of no bytes returns 0 and would pass for a lost line.
    received_.resize(receive_room);
    const ssize_t got = read(fd, received_.data() + had, receive_room - had);
    received_.resize(had + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got > 0) {
        // quiet_since_ moves along, so the silence before the next request is counted from the
        // last byte heard.
        latest_at_ = quiet_since_ = Clock::now();
        if (had == 0)
            first_at_ = latest_at_;
    }
    if (got == 0)
        errno = EIO;
    if (got == 0 || (got == -1 && errno != EAGAIN && errno != EINTR))
        return Wait::lost;
    return Wait::data;
}

Fault ModbusLine::lost()
{
    // Relies on errno from the failed call, so callers return through here before doing anything
    // else, and it is saved before close can change it.
    const int error = errno;
    close();
    // Over TCP the different causes are reported as one, ECONNRESET; a serial line keeps the
    // system's own error, which line_lost sorts.
    if (framing_ == Framing::tcp)
        return with_text(ECONNRESET, "the unit closed the connection");
    return {error != 0 ? error : EIO, {}};
}

}  // namespace hostrt
