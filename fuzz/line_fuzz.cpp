// Arbitrary bytes as the peer's answers, through the real Modbus line code:
// over a loopback TCP connection or a pseudo-terminal (RTU), one chunk of
// bytes after each request the line sends.
#include "fuzz_input.h"

#include "runtime/host_runtime.h"
#include "runtime/modbus_line.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::chrono::milliseconds line_timeout{5};
constexpr int max_exchanges = 4;

// Keeps what the line hands over, as a device would.
class Bus : public SPModbus {
public:
    int process_payload(tab_type, unsigned length) override
    {
        if (length > max_read_bits)
            std::abort();
        return 1;
    }
    int on_error() override { return 0; }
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
void answer(int peer, const std::vector<std::string>& chunks)
{
    for (const std::string& chunk : chunks) {
        pollfd request{peer, POLLIN, 0};
        if (poll(&request, 1, 20) <= 0)
            break;
        char discarded[512];
        if (read(peer, discarded, sizeof discarded) <= 0)
            break;
        if (!chunk.empty() && write(peer, chunk.data(), chunk.size()) < 0)
            break;
    }
    close(peer);
}

void ask(Bus& bus, FuzzInput& in)
{
    const int address = in.integral<std::uint16_t>();
    const int count = in.in_range(0, 130);
    switch (in.in_range(0, 5)) {
    case 0: bus.modbus_read_bits(address, count * 16); break;
    case 1: bus.modbus_read_input_bits(address, count); break;
    case 2: bus.modbus_read_registers(address, count); break;
    case 3: bus.modbus_read_input_registers(address, count); break;
    case 4: bus.modbus_write_register(address, in.integral<std::uint16_t>()); break;
    default: {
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
        chunks.push_back(in.bytes(300));

    std::unique_ptr<hostrt::ModbusLine> line;
    int peer = -1;
    int pty = -1;
    if (tcp) {
        line = std::make_unique<hostrt::ModbusLine>(
            hostrt::TcpAddress{"127.0.0.1", listening_port()}, 1, line_timeout);
        peer = accept4(listener(), nullptr, nullptr, SOCK_CLOEXEC);
    } else {
        pty = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[64];
        if (pty == -1 || grantpt(pty) != 0 || unlockpt(pty) != 0 ||
            ptsname_r(pty, name, sizeof name) != 0)
            std::abort();
        line = std::make_unique<hostrt::ModbusLine>(hostrt::SerialLine{name}, 1, line_timeout);
        peer = dup(pty);
    }
    std::thread peer_thread(answer, peer, chunks);

    FuzzInput picks(reinterpret_cast<const std::uint8_t*>(choices.data()), choices.size());
    Bus bus;
    for (int i = 0; i < exchanges; ++i) {
        ask(bus, picks);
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
