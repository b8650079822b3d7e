#include "runtime/modbus_line.h"

#include <netdb.h>
#include <poll.h>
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

std::uint16_t word_at(const std::uint8_t* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

constexpr std::chrono::milliseconds max_settle_gap{100};

bool is_exception(int error)
{
    return error > MODBUS_ENOBASE && error < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX;
}

Fault with_text(int error, const std::string& what)
{
    return {error, std::string(modbus_strerror(error)) + ": " + what};
}

// Places a checked answer in the device's buffers; returns how many bits or
// registers it placed.
unsigned unpack(const OutgoingRequest::Scan& answer, const Request& request, SPModbus& device,
                SPModbus::tab_type& table)
{
    const std::uint8_t* pdu = answer.pdu;
    table = SPModbus::TAB_REGISTERS;
    if (pdu[0] == MODBUS_FC_WRITE_SINGLE_REGISTER) {
        device.register_buffer[0] = word_at(pdu + 3);
        return 1;
    }
    if (pdu[0] == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) {
        device.register_buffer[0] = MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
        device.register_buffer[1] = word_at(pdu + 3);
        return 2;
    }
    const unsigned count = static_cast<unsigned>(request.count);
    for (const TableOf& of : tables)
        if (of.function == pdu[0]) {
            table = of.table;
            for (unsigned i = 0; i < count; ++i)
                if (of.bits)
                    device.bit_buffer[i] = pdu[2 + i / 8] >> (i % 8) & 1;
                else
                    device.register_buffer[i] = word_at(pdu + 2 + 2 * i);
        }
    return count;
}

int remaining_ms(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// libmodbus reports a host name it cannot resolve as a refused connection.
Fault resolve(const TcpAddress& tcp)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result =
        getaddrinfo(tcp.host.c_str(), std::to_string(tcp.port).c_str(), &hints, &found);
    if (result != 0)
        return {EHOSTUNREACH, "cannot resolve host name \"" + tcp.host + "\": " +
                                  gai_strerror(result)};
    freeaddrinfo(found);
    return {};
}

}  // namespace

std::string ModbusLine::Exchange::what() const
{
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
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(response_timeout).count();
    if (modbus_set_slave(context_.get(), slave) == -1 ||
        modbus_set_response_timeout(context_.get(), static_cast<std::uint32_t>(micros / 1000000),
                                    static_cast<std::uint32_t>(micros % 1000000)) == -1)
        throw std::runtime_error(describe(endpoint) + ": " + modbus_strerror(errno));
    const Fault failed = open();
    if (failed.error != 0)
        throw std::runtime_error(describe(endpoint) + ": " +
                                 (failed.message.empty() ? modbus_strerror(failed.error)
                                                         : failed.message));
}

ModbusLine::Exchange ModbusLine::execute(SPModbus& device)
{
    Exchange exchange{take_request(device), 0, {}};
    if (!exchange.performed())
        return exchange;
    SPModbus::tab_type table = SPModbus::TAB_REGISTERS;
    unsigned length = 0;
    const Fault failed = transact(exchange.request, device, table, length);
    if (failed.error != 0) {
        exchange.error = failed.error;
        exchange.message = failed.message;
        deliver_error(device);
        return exchange;
    }
    device.process_payload(table, length);
    return exchange;
}

void ModbusLine::address(int slave, std::chrono::milliseconds response_timeout)
{
    slave_ = static_cast<std::uint8_t>(slave);
    response_timeout_ = response_timeout;
}

Fault ModbusLine::open()
{
    if (const TcpAddress* tcp = std::get_if<TcpAddress>(&endpoint_)) {
        const Fault unresolved = resolve(*tcp);
        if (unresolved.error != 0)
            return unresolved;
    }
    if (modbus_connect(context_.get()) == -1) {
        // libmodbus leaves a connect that timed out as still in progress.
        if (errno == EINPROGRESS)
            return with_text(ETIMEDOUT, "the connection was not accepted within the time-out");
        return {errno, {}};
    }
    if (framing_ == Framing::tcp && connected_to_itself(modbus_get_socket(context_.get()))) {
        // Not libmodbus's shutdown and close: those leave the port in
        // TIME-WAIT, and the peer meant to listen there could not bind it
        // for minutes.
        close_with_reset(modbus_get_socket(context_.get()));
        modbus_set_socket(context_.get(), -1);
        return with_text(ECONNREFUSED, "the connection met itself; nothing listens on port " +
                                           std::to_string(std::get<TcpAddress>(endpoint_).port));
    }
    open_ = true;
    received_.clear();
    return {};
}

void ModbusLine::close()
{
    modbus_close(context_.get());
    open_ = false;
    received_.clear();
}

Fault ModbusLine::transact(const Request& request, SPModbus& device, SPModbus::tab_type& table,
                           unsigned& length)
{
    Clock::time_point deadline = Clock::now() + response_timeout_;
    if (!open_) {
        const Fault failed = open();
        if (failed.error != 0)
            return failed;
    }
    try {
        const OutgoingRequest outgoing(request, framing_, slave_, ++transaction_);
        if (framing_ == Framing::rtu) {
            // After a failure the rest of a broken or late answer may still be
            // on its way: the line must fall silent before the next request.
            const Fault noisy =
                unsettled_ ? discard_until_silent(settle_gap(), Clock::now() + 2 * settle_gap())
                           : discard_until_silent(Clock::duration::zero(), deadline);
            if (noisy.error != 0)
                return noisy;
            if (unsettled_)
                deadline = Clock::now() + response_timeout_;
            unsettled_ = true;
        }
        const Fault unsent = send(outgoing.frame(), deadline);
        if (unsent.error != 0)
            return unsent;
        const Fault failed = receive(outgoing, request, device, deadline, table, length);
        unsettled_ = failed.error != 0 && !is_exception(failed.error);
        return failed;
    } catch (const std::invalid_argument& refused) {
        return with_text(EINVAL, refused.what());
    }
}

// RTU frames carry no id: whatever arrived before a request, a late answer
// or noise, goes before it is sent.
Fault ModbusLine::discard_until_silent(Clock::duration gap, Clock::time_point limit)
{
    received_.clear();
    const int fd = modbus_get_socket(context_.get());
    std::uint8_t discarded[receive_room];
    for (;;) {
        const Clock::time_point silent_enough = Clock::now() + gap;
        pollfd line{fd, POLLIN, 0};
        const int ready = poll(&line, 1, remaining_ms(std::min(silent_enough, limit)));
        if (ready == 0 && silent_enough <= limit)
            return {};
        if (ready > 0) {
            const ssize_t got = read(fd, discarded, sizeof discarded);
            if (got == 0)
                errno = EIO;
            if (got == 0 || (got == -1 && errno != EAGAIN && errno != EINTR))
                return lost();
        }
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
        const ssize_t sent =
            framing_ == Framing::tcp
                ? ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                : write(fd, frame.data() + done, frame.size() - done);
        if (sent > 0) {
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

Fault ModbusLine::receive(const OutgoingRequest& outgoing, const Request& request,
                          SPModbus& device, Clock::time_point deadline, SPModbus::tab_type& table,
                          unsigned& length)
{
    Fault skipped;
    for (;;) {
        const OutgoingRequest::Scan scan = outgoing.scan(received_.data(), received_.size());
        const auto taken = received_.begin() + static_cast<std::ptrdiff_t>(scan.frame_length);
        switch (scan.kind) {
        case OutgoingRequest::Scan::answer:
            length = unpack(scan, request, device, table);
            received_.erase(received_.begin(), taken);
            return {};
        case OutgoingRequest::Scan::exception:
            received_.erase(received_.begin(), taken);
            return scan.fault;
        case OutgoingRequest::Scan::stale:
            skipped = scan.fault;
            received_.erase(received_.begin(), taken);
            continue;
        case OutgoingRequest::Scan::rejected:
            // The rest of a broken answer must not be read as the next one's:
            // TCP starts afresh, RTU waits for silence before the next request.
            if (framing_ == Framing::tcp)
                close();
            return scan.fault;
        case OutgoingRequest::Scan::incomplete:
            break;
        }
        switch (read_more(deadline)) {
        case Wait::data:
            break;
        case Wait::lost:
            return lost();
        case Wait::timed_out:
            if (!received_.empty()) {
                const std::size_t partial = received_.size();
                if (framing_ == Framing::tcp)
                    close();
                received_.clear();
                return with_text(ETIMEDOUT, "the answer stopped after " +
                                                std::to_string(partial) +
                                                (partial == 1 ? " byte" : " bytes"));
            }
            return skipped.error != 0 ? skipped : Fault{ETIMEDOUT, {}};
        }
    }
}

ModbusLine::Wait ModbusLine::read_more(Clock::time_point deadline)
{
    const int fd = modbus_get_socket(context_.get());
    pollfd line{fd, POLLIN, 0};
    const int ready = poll(&line, 1, remaining_ms(deadline));
    if (ready == 0)
        return Wait::timed_out;
    if (ready == -1)
        return errno == EINTR ? Wait::data : Wait::lost;
    const std::size_t had = received_.size();
    received_.resize(receive_room);
    const ssize_t got = read(fd, received_.data() + had, receive_room - had);
    received_.resize(had + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got == 0)
        errno = EIO;
    if (got == 0 || (got == -1 && errno != EAGAIN && errno != EINTR))
        return Wait::lost;
    return Wait::data;
}

Fault ModbusLine::lost()
{
    const int error = errno;
    close();
    if (framing_ == Framing::tcp)
        return with_text(ECONNRESET, "the unit closed the connection");
    return {error != 0 ? error : EIO, {}};
}

}  // namespace hostrt
