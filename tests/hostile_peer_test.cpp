// A peer that misbehaves on purpose, over TCP and over RTU: every kind of
// wrong, late, endless or foreign answer must fail its exchange with the
// right reason within the time-out, publish nothing and confirm no write.
#include "driver/tundrel.h"
#include "runtime/host_runtime.h"
#include "runtime/modbus_line.h"
#include "runtime/modbus_line_frames.h"
#include "loopback_port.h"
#include "simulated_line.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace {

using hostrt::Framing;
using hostrt::ModbusLine;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The intervals in misbehave() depend on this value: a trickled answer sends its eighth byte 350
// ms after the first, which must stay beyond the time-out.
constexpr auto timeout = 200ms;
// What an exchange may take beyond the time-out: RTU's wait for silence
// after a failure (at most 200 ms), and a loaded machine's scheduling.
constexpr auto margin = 350ms;

// Some kinds suit one transport only. Those about transaction, protocol and length alter the TCP
// header, which RTU lacks. The two echo kinds change bytes of a write's echo and are left out of
// the poll round.
enum class Kind {
    flood,
    trickle,
    slow,
    wrong_transaction,
    wrong_unit,
    wrong_protocol,
    length_too_short,
    length_too_long,
    truncated,
    oversized_byte_count,
    wrong_function,
    exception_for_another_function,
    second_stale_answer,
    close_mid_frame,
    noise,
    foreign_slave,
    foreign_then_real,
    garbage_before,
    garbage_after,
    echo_of_another_address,
    echo_of_another_value,
};

// Modbus sends the high byte first, so the bytes 0x01 0x31 make 305 on any host.
std::uint16_t word_at(const std::uint8_t* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

// One request as the peer received it.
struct Incoming {
    // Stays 0 over RTU, whose frames carry no transaction id. The PDU below starts at the function
    // code, without unit id or checksum.
    std::uint16_t transaction = 0;
    std::uint8_t unit = 0;
    Bytes pdu;
};

// The length of the request frame at the start of `in`, 0 while incomplete.
std::size_t request_length(Framing framing, const Bytes& in)
{
    // The length field at bytes 4 and 5 counts what follows it, unit id included. A read request
    // says 6 there and is 12 bytes long.
    if (framing == Framing::tcp)
        return in.size() >= 6 && in.size() >= 6u + word_at(&in[4]) ? 6u + word_at(&in[4]) : 0;
    if (in.size() < 2)
        return 0;
    // RTU has no length field, so the function code decides. Requests with two 16-bit fields are 8
    // bytes with slave id and checksum. A write of several registers has 9 bytes plus its byte
    // count: three values make 15. Until that count has arrived, SIZE_MAX keeps the frame
    // incomplete.
    const std::size_t length = in[1] == MODBUS_FC_WRITE_MULTIPLE_REGISTERS
                                   ? (in.size() >= 7 ? 9u + in[6] : SIZE_MAX)
                                   : 8u;
    return in.size() >= length ? length : 0;
}

// Needs a whole frame as measured by request_length(). Over TCP the seven header bytes are
// dropped, over RTU the slave id and the two checksum bytes, which are not checked.
Incoming parse(Framing framing, const Bytes& frame)
{
    if (framing == Framing::tcp)
        return {word_at(&frame[0]), frame[6], Bytes(frame.begin() + 7, frame.end())};
    return {0, frame[0], Bytes(frame.begin() + 1, frame.end() - 2)};
}

// The answer a good unit gives: reads carry a pattern, writes echo.
Bytes good_pdu(const Bytes& request)
{
    const std::uint8_t function = request[0];
    // The echo is the function, the address, and the value or quantity. For a write of several
    // registers this leaves out the byte count and the values.
    if (function == MODBUS_FC_WRITE_SINGLE_REGISTER || function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS)
        return Bytes(request.begin(), request.begin() + 5);
    const unsigned count = word_at(&request[3]);
    const bool bits = function == MODBUS_FC_READ_COILS || function == MODBUS_FC_READ_DISCRETE_INPUTS;
    // Bits are packed eight to a byte and rounded up, so 10 bits take 2 bytes; 3 registers take 6.
    // The size must match the request, or an answer meant to be good would fail too.
    const unsigned bytes = bits ? (count + 7) / 8 : count * 2;
    Bytes pdu = {function, static_cast<std::uint8_t>(bytes)};
    for (unsigned i = 0; i < bytes; ++i)
        pdu.push_back(static_cast<std::uint8_t>(bits ? 0 : i * 7 + 1));
    return pdu;
}

// What the peer does with a request: bytes at once, bytes one by one at an
// interval, and whether it hangs up after.
struct Reply {
    Bytes now;
    Bytes stream;
    std::chrono::milliseconds interval{0};
    bool endless = false;  // the stream repeats until the next request
    bool hang_up = false;
};

// Runs a unit on its own thread that answers the first request wrongly and later ones correctly. A
// failure therefore has to belong to the first exchange, and a kind that does no harm lets the
// round run to its end. The object owns the pipe and the descriptors, and the thread takes over
// line_ until it is joined.
class HostilePeer {
public:
    HostilePeer(Transport transport, Kind kind)
        : framing_(transport == Transport::tcp ? Framing::tcp : Framing::rtu), kind_(kind)
    {
        if (pipe(wake_) != 0)
            throw std::runtime_error("pipe");
        if (transport == Transport::tcp) {
            listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            endpoint = hostrt::TcpAddress{"127.0.0.1", bind_loopback(listener_)};
            // Listening starts before the constructor returns, so a client can connect even if the
            // thread has not reached its first poll.
            listen(listener_, 4);
        } else {
            modem_ = std::make_unique<NullModem>();
            // Non-blocking, so that a flood which fills the terminal's buffer cannot hold up the
            // thread and with it the destructor's join.
            line_ = open(modem_->first().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
            endpoint = hostrt::SerialLine{modem_->second()};
        }
        // Comes last because serve() uses the descriptors set above without a lock.
        thread_ = std::thread([this] { serve(); });
    }
    ~HostilePeer()
    {
        // Sends the terminating zero of the empty string, one byte that wakes the thread from a
        // poll without a time limit. The join must come before the closing, as the thread may
        // still use or replace line_.
        [[maybe_unused]] const ssize_t written = write(wake_[1], "", 1);
        thread_.join();
        for (const int fd : {wake_[0], wake_[1], listener_, line_})
            if (fd != -1)
                close(fd);
    }

    hostrt::Endpoint endpoint;

private:
    void serve()
    {
        Bytes in;
        Reply streaming;
        std::size_t streamed = 0;
        Clock::time_point next_byte;
        for (;;) {
            // Built anew on each pass, since line_ changes when a client connects, leaves or is
            // hung up on.
            std::vector<pollfd> events = {{wake_[0], POLLIN, 0}};
            if (listener_ != -1)
                events.push_back({listener_, POLLIN, 0});
            if (line_ != -1)
                events.push_back({line_, POLLIN, 0});
            const bool active = streamed < streaming.stream.size();
            // Rounded up, because a wait cut down to 0 ms would spin until the byte is due. The
            // lower bound of 0 matters for an overdue byte: poll takes a negative time as waiting
            // without end, which is wanted only when nothing is being streamed.
            const int wait = active ? static_cast<int>(std::max<long long>(
                                          0, std::chrono::ceil<std::chrono::milliseconds>(
                                                 next_byte - Clock::now())
                                                 .count()))
                                    : -1;
            poll(events.data(), events.size(), wait);
            if (events[0].revents != 0)
                return;
            // Sends one byte per pass, so even a flood leaves room to notice a new request or the
            // end of the test.
            if (active && Clock::now() >= next_byte) {
                send_bytes(&streaming.stream[streamed], 1);
                if (++streamed == streaming.stream.size() && streaming.endless)
                    streamed = 0;
                // Counts from the time the byte was due, not from now, so a late pass does not
                // stretch the whole stream.
                next_byte += streaming.interval;
            }
            for (std::size_t i = 1; i < events.size(); ++i) {
                if (events[i].revents == 0)
                    continue;
                if (events[i].fd == listener_) {
                    // One client is served at a time. A new connection replaces the old one and
                    // drops its half-read request and its running stream.
                    if (line_ != -1)
                        close(line_);
                    line_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                    in.clear();
                    streaming = {};
                    continue;
                }
                std::uint8_t bytes[512];
                const ssize_t got = read(line_, bytes, sizeof bytes);
                // The other end has gone or the read failed. With line_ at -1 no more is sent, and
                // over TCP the next client is awaited.
                if (got <= 0) {
                    close(line_);
                    line_ = -1;
                    streaming = {};
                    continue;
                }
                in.insert(in.end(), bytes, bytes + got);
                // One read may bring part of a request or more than one, so whole frames are taken
                // off the front and the rest waits in the buffer.
                while (const std::size_t length = request_length(framing_, in)) {
                    const Incoming request = parse(framing_, Bytes(in.begin(), in.begin() + length));
                    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(length));
                    Reply reply;
                    // Counts over the peer's whole life, so a client that reconnects after the
                    // failure gets good answers.
                    if (++requests_ == 1)
                        reply = misbehave(request);
                    else
                        reply.now = frame(request, good_pdu(request.pdu));
                    send_bytes(reply.now.data(), reply.now.size());
                    // Replaces the previous stream even when the new one is empty. This is what
                    // ends an endless stream once a second request comes in.
                    streaming = reply;
                    streamed = 0;
                    next_byte = Clock::now();
                    if (reply.hang_up) {
                        close(line_);
                        line_ = -1;
                        // The line is closed, so requests left in the buffer can no longer be
                        // answered. They are cleared at the next connection.
                        break;
                    }
                }
            }
        }
    }

    void send_bytes(const std::uint8_t* bytes, std::size_t length)
    {
        if (line_ == -1 || length == 0)
            return;
        // The client may already have closed the connection, and without MSG_NOSIGNAL the
        // resulting SIGPIPE would end the test program. The result is dropped: bytes that find no
        // room are lost, which a flood can afford.
        [[maybe_unused]] const ssize_t sent = framing_ == Framing::tcp
                                                  ? send(line_, bytes, length, MSG_NOSIGNAL)
                                                  : write(line_, bytes, length);
    }

    Bytes frame(const Incoming& request, const Bytes& pdu, int unit_change = 0,
                int transaction_change = 0) const
    {
        // The ids are changed before framing, so the frame is built around the wrong id instead of
        // being damaged afterwards.
        return hostrt::frame_pdu(framing_,
                                 static_cast<std::uint16_t>(request.transaction + transaction_change),
                                 static_cast<std::uint8_t>(request.unit + unit_change), pdu);
    }

    Reply misbehave(const Incoming& request) const
    {
        const Bytes pdu = good_pdu(request.pdu);
        const Bytes good = frame(request, pdu);
        const bool write = pdu.size() == 5;
        Reply reply;
        switch (kind_) {
        case Kind::flood:
            // The client takes the first bytes for a header: over TCP the protocol id reads as
            // 0xFFFF, which is 65535, and over RTU the slave id is 255. The table expects these
            // numbers.
            reply.stream = Bytes(64, 0xFF);
            reply.interval = 0ms;
            reply.endless = true;
            break;
        case Kind::noise:
            reply.stream = {0xFF};
            // Well below the time-out, so the line does not fall silent while the client waits for
            // quiet after its failure.
            reply.interval = 20ms;
            reply.endless = true;
            break;
        // The start of the answer, too slowly to be whole within the time-out.
        case Kind::trickle:
            // Needs an answer of at least eight bytes. An RTU write echo has exactly eight: slave
            // id, five bytes of PDU and two of checksum. Its last byte leaves after 350 ms, past
            // the time-out of 200 ms.
            reply.stream = Bytes(good.begin(), good.begin() + 8);
            reply.interval = 50ms;
            break;
        case Kind::slow:
            // The first byte goes out at once and the second a second later, so the client gives
            // up holding exactly one byte, as the expected message says.
            reply.stream = Bytes(good.begin(), good.begin() + 2);
            reply.interval = 1000ms;
            break;
        case Kind::wrong_transaction: reply.now = frame(request, pdu, 0, 1); break;
        case Kind::wrong_unit:
        case Kind::foreign_slave: reply.now = frame(request, pdu, 1); break;
        case Kind::wrong_protocol:
            reply.now = good;
            // The low byte of the protocol id, which makes it 1. Bytes 4 and 5, used by the next
            // two kinds, are the length field.
            reply.now[3] = 1;
            break;
        case Kind::length_too_short:
            reply.now = good;
            reply.now[4] = 0;
            reply.now[5] = 3;
            break;
        case Kind::length_too_long:
            reply.now = good;
            reply.now[4] = reply.now[5] = 0xFF;
            break;
        // Over RTU this removes the checksum and the byte before it. Nothing follows, so the
        // client has to run into its time-out.
        case Kind::truncated: reply.now = Bytes(good.begin(), good.end() - 3); break;
        case Kind::oversized_byte_count: {
            // A read's answer agrees with itself, as 250 bytes do follow the count of 250. What is
            // wrong is that the request asked for another number. A write's echo simply gets 250
            // bytes too many.
            Bytes big = write ? pdu : Bytes{pdu[0], 250};
            big.resize(big.size() + 250, 0x42);
            reply.now = frame(request, big);
            break;
        }
        case Kind::wrong_function: {
            Bytes other = pdu;
            other[0] = MODBUS_FC_WRITE_SINGLE_COIL;
            reply.now = frame(request, other);
            break;
        }
        case Kind::exception_for_another_function: {
            // Picks a function other than the one asked for. A request for coils, function 1, gets
            // an exception for function 2, and with the top bit set that is the 130 in the table.
            const std::uint8_t other = pdu[0] == MODBUS_FC_READ_COILS ? MODBUS_FC_READ_DISCRETE_INPUTS
                                                                      : MODBUS_FC_READ_COILS;
            reply.now = frame(request, {static_cast<std::uint8_t>(other | 0x80), 2});
            break;
        }
        case Kind::second_stale_answer:
            // Both copies go out together, so the second is already waiting when the next request
            // is made and must not be taken for its answer.
            reply.now = good;
            reply.now.insert(reply.now.end(), good.begin(), good.end());
            break;
        case Kind::close_mid_frame:
            reply.now = Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
            reply.hang_up = true;
            break;
        case Kind::foreign_then_real:
            reply.now = frame(request, pdu, 1);
            reply.now.insert(reply.now.end(), good.begin(), good.end());
            break;
        case Kind::garbage_before:
            // The first byte stands where the slave id belongs, hence the slave id 0 in the
            // expected message, although a good answer follows.
            reply.now = {0x00, 0x13, 0x37};
            reply.now.insert(reply.now.end(), good.begin(), good.end());
            break;
        case Kind::garbage_after:
            reply.now = good;
            reply.now.insert(reply.now.end(), {0x55, 0xAA});
            break;
        case Kind::echo_of_another_address: {
            Bytes other = pdu;
            // Flips the lowest bit of the address, so a write to 8 is echoed as 9 and one to 305
            // as 304.
            other[2] ^= 1;
            reply.now = frame(request, other);
            break;
        }
        case Kind::echo_of_another_value: {
            Bytes other = pdu;
            // Flips the lowest bit of the value or quantity: 230 comes back as 231, and three
            // registers as two.
            other[4] ^= 1;
            reply.now = frame(request, other);
            break;
        }
        }
        return reply;
    }

    Framing framing_;
    Kind kind_;
    std::unique_ptr<NullModem> modem_;
    int listener_ = -1;
    int line_ = -1;
    int wake_[2] = {-1, -1};
    unsigned requests_ = 0;
    std::thread thread_;
};

// What became of the device's exchanges with the peer.
struct Outcome {
    std::optional<ModbusLine::Exchange> first_failure;
    int failed_at = 0;
    Clock::duration longest{0};
    std::size_t published = 0;

    void take(const ModbusLine::Exchange& exchange, int number, Clock::duration took)
    {
        // Covers the exchanges after a failure as well, so a fault that slows down the following
        // request is caught too.
        longest = std::max(longest, took);
        if (!exchange.ok() && !first_failure) {
            first_failure = exchange;
            failed_at = number;
        }
    }
};

Outcome run_exchanges(ModbusLine& line, Tundrel& device)
{
    Outcome outcome;
    for (int number = 1;; ++number) {
        const Clock::time_point start = Clock::now();
        const ModbusLine::Exchange exchange = line.execute(device);
        // Nothing was left to ask, which ends the loop. The device therefore needs a pending
        // request before run_exchanges() is called.
        if (!exchange.performed())
            break;
        outcome.take(exchange, number, Clock::now() - start);
    }
    for (const hostrt::Call& call : hostrt::calls(device))
        outcome.published += call.name == "SendSP";
    return outcome;
}

long long ms(Clock::duration span)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

struct HostileCase {
    Transport transport;
    Kind kind;
    const char* name;
    int error;            // of the round's first exchange; 0: the round completes
    const char* message;  // what the failure must say
    bool reads = true;    // the kind applies to a poll round (else to writes only)
};

// The messages are compared as prefixes, so a text may stop where a number varies. The ids follow
// from the first exchange: it uses transaction 1 and unit 1, and the peer adds one. Rows with
// reads set to false skip the poll round, so their error and message are not looked at.
const HostileCase cases[] = {
    {Transport::tcp, Kind::flood, "flood", EMBBADDATA, "Invalid data: protocol id 65535, not 0"},
    {Transport::tcp, Kind::trickle, "trickle", ETIMEDOUT, "the answer stopped after "},
    {Transport::tcp, Kind::slow, "slow", ETIMEDOUT, "the answer stopped after 1 byte"},
    {Transport::tcp, Kind::wrong_transaction, "wrong transaction id", EMBBADDATA,
     "Invalid data: an answer with transaction id 2, not 1"},
    {Transport::tcp, Kind::wrong_unit, "wrong unit id", EMBBADSLAVE,
     "Response not from requested slave: unit id 2, not 1"},
    {Transport::tcp, Kind::wrong_protocol, "wrong protocol id", EMBBADDATA, "Invalid data: protocol id 1, not 0"},
    {Transport::tcp, Kind::length_too_short, "MBAP length too short", EMBBADDATA,
     "Invalid data: MBAP length 3 for an answer of "},
    {Transport::tcp, Kind::length_too_long, "MBAP length too long", EMBBADDATA,
     "Invalid data: MBAP length 65535, which no Modbus frame has"},
    {Transport::tcp, Kind::truncated, "truncated", ETIMEDOUT, "the answer stopped after "},
    {Transport::tcp, Kind::oversized_byte_count, "oversized byte count", EMBBADDATA,
     "Invalid data: byte count 250, not "},
    {Transport::tcp, Kind::wrong_function, "wrong function", EMBBADDATA,
     "Invalid data: function 5 in the answer to function 1"},
    {Transport::tcp, Kind::exception_for_another_function, "exception for another function",
     EMBBADDATA, "Invalid data: function 130 in the answer to function 1"},
    {Transport::tcp, Kind::second_stale_answer, "a second stale answer", 0, ""},
    {Transport::tcp, Kind::close_mid_frame, "close mid-frame", ECONNRESET,
     "Connection reset by peer: the unit closed the connection"},
    {Transport::tcp, Kind::echo_of_another_address, "echo of another address", 0, "", false},
    {Transport::tcp, Kind::echo_of_another_value, "echo of another value or quantity", 0, "", false},
    {Transport::rtu, Kind::noise, "noise", EMBBADSLAVE, "Response not from requested slave: slave id 255, not 1"},
    {Transport::rtu, Kind::flood, "flood", EMBBADSLAVE, "Response not from requested slave: slave id 255, not 1"},
    {Transport::rtu, Kind::trickle, "trickle", ETIMEDOUT, "the answer stopped after "},
    {Transport::rtu, Kind::foreign_slave, "foreign slave", EMBBADSLAVE,
     "Response not from requested slave: slave id 2, not 1"},
    {Transport::rtu, Kind::foreign_then_real, "foreign then real answer", EMBBADSLAVE,
     "Response not from requested slave: slave id 2, not 1"},
    {Transport::rtu, Kind::garbage_before, "garbage before", EMBBADSLAVE,
     "Response not from requested slave: slave id 0, not 1"},
    {Transport::rtu, Kind::garbage_after, "garbage after", EMBBADDATA,
     "Invalid data: 2 bytes more than the answer holds"},
    {Transport::rtu, Kind::truncated, "truncated", ETIMEDOUT, "the answer stopped after "},
    {Transport::rtu, Kind::oversized_byte_count, "oversized byte count", EMBBADDATA,
     "Invalid data: byte count 250, not "},
    {Transport::rtu, Kind::wrong_function, "wrong function", EMBBADDATA,
     "Invalid data: function 5 in the answer to function 1"},
    {Transport::rtu, Kind::exception_for_another_function, "exception for another function",
     EMBBADDATA, "Invalid data: function 130 in the answer to function 1"},
    {Transport::rtu, Kind::echo_of_another_address, "echo of another address", 0, "", false},
    {Transport::rtu, Kind::echo_of_another_value, "echo of another value or quantity", 0, "", false},
};

const char* write_outcome(int result)
{
    // The same codes as in the device's write_result. Anything else, such as the -1 of a write
    // still without an answer, counts as no valid answer.
    return result == 1 ? "confirmed" : result == 3 ? "not confirmed (echo differs)" : "not confirmed (no valid answer)";
}

TEST(HostilePeer, every_kind_fails_in_time_publishes_nothing_and_confirms_no_write)
{
    std::printf("%-4s %-33s %-70s %-32s %s\n", "line", "kind", "poll round", "write one (206)",
                "write several (210)");
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.transport << " " << c.name);
        std::string round = "-";
        if (c.reads) {
            // A new peer for each run, because a peer misbehaves just once. It is declared before
            // the line, so the line is destroyed first and the peer outlives its client.
            HostilePeer peer(c.transport, c.kind);
            ModbusLine line(peer.endpoint, 1, timeout);
            Tundrel device;
            device.RefreshStatus();
            const Outcome outcome = run_exchanges(line, device);
            EXPECT_LE(outcome.longest, timeout + margin) << ms(outcome.longest) << " ms";
            if (c.error == 0) {
                // The streamed text is evaluated only when the expectation fails, so the
                // dereference happens only with a failure to show.
                EXPECT_FALSE(outcome.first_failure) << outcome.first_failure->what();
                EXPECT_EQ(outcome.published, 1u);
                round = "complete, published";
            } else {
                // Must be an ASSERT, as the failure is dereferenced below. When it fails, the
                // remaining kinds are not run.
                ASSERT_TRUE(outcome.first_failure);
                EXPECT_EQ(outcome.failed_at, 1);
                EXPECT_EQ(outcome.first_failure->error, c.error) << outcome.first_failure->what();
                // Finding the message at position 0 means that the text starts with it.
                EXPECT_EQ(outcome.first_failure->what().rfind(c.message, 0), 0u)
                    << outcome.first_failure->what();
                EXPECT_EQ(outcome.published, 0u);
                round = "failed: " + outcome.first_failure->what();
            }
            round += " (" + std::to_string(ms(outcome.longest)) + " ms)";
        }
        std::string writes[2];
        // The first word is the address and the rest are values: 230 goes to register 8, and three
        // values go to the registers from 305.
        const std::uint16_t one[] = {8, 230};
        const std::uint16_t several[] = {305, 310, 215, 90};
        const struct {
            int code;
            const std::uint16_t* body;
            int bytes;
        } requests[] = {{206, one, sizeof one}, {210, several, sizeof several}};
        for (int i = 0; i < 2; ++i) {
            HostilePeer peer(c.transport, c.kind);
            ModbusLine line(peer.endpoint, 1, timeout);
            Tundrel device;
            int outsize = 0;
            // Accepting the request puts the write in line without sending it; run_exchanges()
            // then carries it to the peer. The driver returns 0 here for hostile kinds too.
            ASSERT_EQ(device.DeviceIoControl(requests[i].code, requests[i].body, requests[i].bytes,
                                             nullptr, 0, outsize),
                      0);
            const Outcome outcome = run_exchanges(line, device);
            EXPECT_LE(outcome.longest, timeout + margin) << ms(outcome.longest) << " ms";
            // Here a correct answer comes first, so the write is confirmed despite the copy behind
            // it. For the other kinds both 3 and -1 are acceptable, as long as the result is not
            // 1.
            if (c.kind == Kind::second_stale_answer)
                EXPECT_EQ(device.write_result, 1);
            else
                EXPECT_NE(device.write_result, 1) << "write " << requests[i].code;
            writes[i] = write_outcome(device.write_result);
        }
        std::printf("%-4s %-33s %-70s %-32s %s\n", ::testing::PrintToString(c.transport).c_str(),
                    c.name, round.c_str(), writes[0].c_str(), writes[1].c_str());
    }
}

}  // namespace
