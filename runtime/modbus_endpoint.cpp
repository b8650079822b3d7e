/*
 * Turns an endpoint into an unconnected libmodbus context, a list of numeric addresses or a text
 * for messages, with std::visit choosing between the TCP and the serial form. The two socket
 * helpers work on a bare descriptor: one tells whether both ends of a connection are the same
 * address, the other closes without lingering.
 */
#include "runtime/modbus_endpoint.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace hostrt {

namespace {

bool same_address(const sockaddr_storage& a, socklen_t a_size, const sockaddr_storage& b,
                  socklen_t b_size)
{
    return a_size == b_size && std::memcmp(&a, &b, a_size) == 0;
}

}  // namespace

bool connected_to_itself(int socket)
{
    // Zeroed because same_address compares raw bytes: padding the kernel leaves unwritten would
    // otherwise make equal addresses differ.
    sockaddr_storage local{};
    sockaddr_storage remote{};
    socklen_t local_size = sizeof local;
    socklen_t remote_size = sizeof remote;
    // A socket that is not connected fails getpeername and so gives false.
    return getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_size) == 0 &&
           getpeername(socket, reinterpret_cast<sockaddr*>(&remote), &remote_size) == 0 &&
           same_address(local, local_size, remote, remote_size);
}

void close_with_reset(int socket)
{
    // Lingering on with a time of 0 makes close drop unsent data and send a reset.
    const linger reset{1, 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(socket);
}

namespace {

struct ContextMaker {
    modbus_t* operator()(const TcpAddress& tcp) const
    {
        // The protocol independent variant takes host and service as text, so names and IPv6
        // addresses work too.
        return modbus_new_tcp_pi(tcp.host.c_str(), std::to_string(tcp.port).c_str());
    }
    modbus_t* operator()(const SerialLine& serial) const
    {
        // Only the framing goes to libmodbus; message_wait, echo and the RS-485 settings are left
        // to the user of the line.
        return modbus_new_rtu(serial.device.c_str(), serial.baud, serial.parity, serial.data_bits,
                              serial.stop_bits);
    }
};

struct EndpointText {
    std::string operator()(const TcpAddress& tcp) const
    {
        const bool ipv6 = tcp.host.find(':') != std::string::npos;
        return "tcp " + (ipv6 ? "[" + tcp.host + "]" : tcp.host) + ":" + std::to_string(tcp.port);
    }
    std::string operator()(const SerialLine& serial) const
    {
        return "rtu " + serial.device + " " + std::to_string(serial.baud) + " " +
               std::to_string(serial.data_bits) + serial.parity + std::to_string(serial.stop_bits);
    }
};

}  // namespace

std::vector<TcpAddress> resolve(const TcpAddress& tcp)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo would list an address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int result =
        getaddrinfo(tcp.host.c_str(), std::to_string(tcp.port).c_str(), &hints, &found);
    if (result != 0)
        throw std::runtime_error("cannot resolve host name \"" + tcp.host +
                                 "\": " + gai_strerror(result));
    // Frees the list even when push_back throws.
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);
    std::vector<TcpAddress> numbers;
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        char host[NI_MAXHOST];
        if (getnameinfo(address->ai_addr, address->ai_addrlen, host, sizeof host, nullptr, 0,
                        NI_NUMERICHOST) == 0)
            numbers.push_back({host, tcp.port});
    }
    return numbers;
}

ModbusContext new_context(const Endpoint& endpoint)
{
    ModbusContext context(std::visit(ContextMaker{}, endpoint));
    if (!context)
        throw std::runtime_error(endpoint_text(endpoint) + ": " + modbus_strerror(errno));
    return context;
}

std::string endpoint_text(const Endpoint& endpoint) { return std::visit(EndpointText{}, endpoint); }

}  // namespace hostrt
