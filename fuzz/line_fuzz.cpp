// Arbitrary bytes as the peer's answers, through the real Modbus line code:
// over a loopback TCP connection or a pseudo-terminal (RTU), one chunk of
// bytes after each request the line sends. Whatever the peer sends, an
// exchange the line completes must hand over data that a frame the peer sent
// holds, and that frame must match the request: transaction id (TCP), unit,
// function, byte count, CRC (RTU), a write's echo.
#include "fuzz_input.h"

#include "runtime/host_runtime.h"
#include "runtime/modbus_line.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::chrono::milliseconds line_timeout{5};
constexpr int max_exchanges = 4;
// Room for a late answer and the next one, each as long as answers get.
constexpr std::size_t max_chunk = 600;

constexpr std::uint8_t unit_id = 1;

// Everything the peer sent on the line so far, kept before it is sent.
struct Sent {
    std::mutex mutex;
    std::string bytes;
};

std::uint16_t crc16(const std::uint8_t* bytes, std::size_t length)
{
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                                 : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

// Checks each exchange the line completes against the frames the peer sent.
class Bus : public SPModbus {
public:
    Bus(bool tcp, Sent& sent) : tcp_(tcp), sent_(sent) {}

    // The request about to be performed, and the transaction id the line
    // gives it: one more for every exchange it attempts on an open line.
    void expect(const hostrt::Request& request, std::uint16_t transaction)
    {
        request_ = request;
        transaction_ = transaction;
    }

    int process_payload(tab_type, unsigned length) override
    {
        if (!came_from_a_matching_frame(length))
            std::abort();
        return 1;
    }
    int on_error() override { return 0; }

private:
    // The PDU an answer to the request must hold, given the data handed
    // over; bits beyond the count in the last byte are free, so only the
    // bytes before are compared whole.
    bool came_from_a_matching_frame(unsigned length)
    {
        std::vector<std::uint8_t> pdu;
        std::size_t free_bits = 0;
        const auto word = [&](unsigned value) {
            pdu.push_back(static_cast<std::uint8_t>(value >> 8));
            pdu.push_back(static_cast<std::uint8_t>(value));
        };
        switch (request_.kind) {
        case hostrt::Request::read_bits:
        case hostrt::Request::read_input_bits: {
            if (length != static_cast<unsigned>(request_.count))
                return false;
            pdu = {static_cast<std::uint8_t>(request_.kind == hostrt::Request::read_bits ? 1 : 2),
                   static_cast<std::uint8_t>((length + 7) / 8)};
            pdu.resize(2 + (length + 7) / 8, 0);
            for (unsigned i = 0; i < length; ++i) {
                if (bit_buffer[i] > 1)
                    return false;
                pdu[2 + i / 8] |= static_cast<std::uint8_t>(bit_buffer[i] << (i % 8));
            }
            free_bits = (8 - length % 8) % 8;
            break;
        }
        case hostrt::Request::read_registers:
        case hostrt::Request::read_input_registers:
            if (length != static_cast<unsigned>(request_.count))
                return false;
            pdu = {
                static_cast<std::uint8_t>(request_.kind == hostrt::Request::read_registers ? 3 : 4),
                static_cast<std::uint8_t>(length * 2)};
            for (unsigned i = 0; i < length; ++i)
                word(register_buffer[i]);
            break;
        // A write's echo names the request's register; the value or quantity
        // it echoes is the device's to compare with what it wrote.
        case hostrt::Request::write_register:
            pdu = {6};
            word(static_cast<unsigned>(request_.address));
            word(register_buffer[0]);
            break;
        case hostrt::Request::write_registers:
            if (register_buffer[0] != 16)
                return false;
            pdu = {16};
            word(static_cast<unsigned>(request_.address));
            word(register_buffer[1]);
            break;
        case hostrt::Request::none:
            return false;
        }
        std::vector<std::uint8_t> frame;
        if (tcp_) {
            frame = {static_cast<std::uint8_t>(transaction_ >> 8),
                     static_cast<std::uint8_t>(transaction_),
                     0,
                     0,
                     static_cast<std::uint8_t>((pdu.size() + 1) >> 8),
                     static_cast<std::uint8_t>(pdu.size() + 1),
                     unit_id};
            frame.insert(frame.end(), pdu.begin(), pdu.end());
        } else {
            frame = {unit_id};
            frame.insert(frame.end(), pdu.begin(), pdu.end());
        }
        const std::size_t last_data = free_bits == 0 ? frame.size() : frame.size() - 1;
        const std::uint8_t used_bits = static_cast<std::uint8_t>(0xFF >> free_bits);
        std::lock_guard<std::mutex> lock(sent_.mutex);
        const std::string& sent = sent_.bytes;
        const std::size_t whole = frame.size() + (tcp_ ? 0 : 2);
        for (std::size_t at = 0; at + whole <= sent.size(); ++at) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(sent.data() + at);
            if (!std::equal(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(last_data),
                            bytes))
                continue;
            if (free_bits != 0 && ((bytes[last_data] ^ frame[last_data]) & used_bits) != 0)
                continue;
            if (tcp_)
                return true;
            const std::uint16_t crc = crc16(bytes, frame.size());
            if (bytes[frame.size()] == (crc & 0xFF) && bytes[frame.size() + 1] == (crc >> 8))
                return true;
        }
        return false;
    }

    bool tcp_;
    Sent& sent_;
    hostrt::Request request_;
    std::uint16_t transaction_ = 0;
};

int listener()
{
    static const int socket_fd = [] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd == -1 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd, 16) != 0)
            std::abort();
        return fd;
    }();
    return socket_fd;
}

int listening_port()
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(listener(), reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// After each request, the next chunk; then it hangs up.
void answer(int peer, const std::vector<std::string>& chunks, Sent& sent)
{
    for (const std::string& chunk : chunks) {
        pollfd request{peer, POLLIN, 0};
        if (poll(&request, 1, 20) <= 0)
            break;
        char discarded[512];
        if (read(peer, discarded, sizeof discarded) <= 0)
            break;
        {
            std::lock_guard<std::mutex> lock(sent.mutex);
            sent.bytes += chunk;
        }
        if (!chunk.empty() && write(peer, chunk.data(), chunk.size()) < 0)
            break;
    }
    close(peer);
}

// A request of any kind, with a count up to one past the protocol's limit
// for its kind.
void ask(Bus& bus, FuzzInput& in)
{
    const int kind = in.in_range(0, 5);
    const int address = in.integral<std::uint16_t>();
    switch (kind) {
    case 0:
        bus.modbus_read_bits(address, in.in_range(0, 2001));
        break;
    case 1:
        bus.modbus_read_input_bits(address, in.in_range(0, 2001));
        break;
    case 2:
        bus.modbus_read_registers(address, in.in_range(0, 126));
        break;
    case 3:
        bus.modbus_read_input_registers(address, in.in_range(0, 126));
        break;
    case 4: bus.modbus_write_register(address, in.integral<std::uint16_t>()); break;
    default: {
        const int count = in.in_range(0, 124);
        std::vector<std::uint16_t> values(static_cast<std::size_t>(count), 0x1234);
        bus.modbus_write_registers(address, count, values.data());
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const bool tcp = in.flag();
    const int exchanges = in.in_range(1, max_exchanges);
    std::vector<std::string> chunks;
    const std::string choices = in.bytes(16 * max_exchanges);
    for (int i = 0; i < exchanges; ++i)
        chunks.push_back(in.bytes(max_chunk));

    std::unique_ptr<hostrt::ModbusLine> line;
    int peer = -1;
    int pty = -1;
    if (tcp) {
        line = std::make_unique<hostrt::ModbusLine>(
            hostrt::TcpAddress{"127.0.0.1", listening_port()}, unit_id, line_timeout);
        peer = accept4(listener(), nullptr, nullptr, SOCK_CLOEXEC);
    } else {
        pty = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[64];
        if (pty == -1 || grantpt(pty) != 0 || unlockpt(pty) != 0 ||
            ptsname_r(pty, name, sizeof name) != 0)
            std::abort();
        line =
            std::make_unique<hostrt::ModbusLine>(hostrt::SerialLine{name}, unit_id, line_timeout);
        peer = dup(pty);
    }
    Sent sent;
    std::thread peer_thread(answer, peer, chunks, std::ref(sent));

    FuzzInput picks(reinterpret_cast<const std::uint8_t*>(choices.data()), choices.size());
    Bus bus(tcp, sent);
    for (int i = 0; i < exchanges; ++i) {
        ask(bus, picks);
        // Connecting again over loopback does not fail: every exchange on
        // it takes the next id.
        bus.expect(hostrt::pending_request(bus), static_cast<std::uint16_t>(i + 1));
        line->execute(bus);
    }
    peer_thread.join();
    line.reset();
    if (pty != -1)
        close(pty);
    // Connections the line opened again after it gave one up.
    for (int left; (left = accept4(listener(), nullptr, nullptr, SOCK_NONBLOCK)) != -1;)
        close(left);
    return 0;
}
