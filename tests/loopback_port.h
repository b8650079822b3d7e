#pragma once
// Loopback ports the system picks, for the servers and refused connections
// that tests set up.

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Binds the socket to a free port on the loopback address and returns that
// port, or 0 when it cannot.
inline int bind_loopback(int socket)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// Whether something takes connections on the loopback port.
inline bool accepts_on_loopback(int port)
{
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return connected;
}

// A bound socket that never listens: connections to it are refused. Once
// closed, its port is free for a server a test starts.
class RefusingPort {
public:
    RefusingPort() { port = bind_loopback(socket_); }
    ~RefusingPort() { close(socket_); }
    int port = 0;

private:
    int socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
};
