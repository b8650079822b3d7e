#include "sim/link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace sim {

namespace {

[[noreturn]] void fail(const hostrt::Endpoint& endpoint)
{
    throw std::runtime_error(hostrt::describe(endpoint) + ": " + modbus_strerror(errno));
}

// One master at a time; when it goes, the next one is accepted.
class TcpLink final : public Link {
public:
    TcpLink(const hostrt::TcpAddress& address, int slave) : Link(address, slave)
    {
        listener_ = modbus_tcp_listen(context(), 1);
        if (listener_ == -1)
            fail(endpoint_);
        sockaddr_in bound{};
        socklen_t size = sizeof bound;
        if (getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &size) == -1)
            fail(endpoint_);
        std::get<hostrt::TcpAddress>(endpoint_).port = ntohs(bound.sin_port);
    }
    ~TcpLink() override { close(listener_); }

    int descriptor() const override
    {
        return connected_ ? modbus_get_socket(context()) : listener_;
    }

    bool ready() override
    {
        if (connected_)
            return true;
        connected_ = modbus_tcp_accept(context(), &listener_) != -1;
        return false;
    }

    void recover() override
    {
        modbus_close(context());
        connected_ = false;
    }

private:
    // The transaction id no longer matches the request's.
    void write_spoiled(std::vector<std::uint8_t> frame, int line) override
    {
        frame[0] ^= 0xFF;
        send(line, frame.data(), frame.size(), MSG_NOSIGNAL);
    }

    int listener_ = -1;
    bool connected_ = false;
};

class RtuLink final : public Link {
public:
    RtuLink(const hostrt::SerialLine& serial, int slave) : Link(serial, slave)
    {
        if (modbus_connect(context()) == -1)
            fail(endpoint_);
    }

    int descriptor() const override { return modbus_get_socket(context()); }
    bool ready() override { return true; }
    void recover() override { modbus_flush(context()); }

private:
    // The CRC, last on the frame, no longer matches.
    void write_spoiled(std::vector<std::uint8_t> frame, int line) override
    {
        frame.back() ^= 0xFF;
        // A master that has gone misses nothing but a spoiled answer.
        [[maybe_unused]] const ssize_t written = write(line, frame.data(), frame.size());
    }
};

struct LinkOpener {
    int slave;
    std::unique_ptr<Link> operator()(const hostrt::TcpAddress& address) const
    {
        return std::make_unique<TcpLink>(address, slave);
    }
    std::unique_ptr<Link> operator()(const hostrt::SerialLine& serial) const
    {
        return std::make_unique<RtuLink>(serial, slave);
    }
};

}  // namespace

Link::Link(const hostrt::Endpoint& endpoint, int slave)
    : endpoint_(endpoint), context_(hostrt::new_context(endpoint))
{
    if (modbus_set_slave(context(), slave) == -1)
        fail(endpoint_);
    // Datagrams keep each captured frame whole.
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, capture_) == -1)
        throw std::system_error(errno, std::generic_category(), "socketpair");
}

Link::~Link()
{
    close(capture_[0]);
    close(capture_[1]);
}

void Link::send_spoiled(const std::function<void()>& answer)
{
    const int line = modbus_get_socket(context());
    modbus_set_socket(context(), capture_[0]);
    answer();
    modbus_set_socket(context(), line);
    std::uint8_t frame[MODBUS_MAX_ADU_LENGTH];
    const ssize_t length = recv(capture_[1], frame, sizeof frame, MSG_DONTWAIT);
    if (length > 0)
        write_spoiled(std::vector<std::uint8_t>(frame, frame + length), line);
}

std::unique_ptr<Link> open_link(const hostrt::Endpoint& endpoint, int slave)
{
    return std::visit(LinkOpener{slave}, endpoint);
}

}  // namespace sim
