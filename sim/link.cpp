#include "sim/link.h"

#include "runtime/modbus_line_frames.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace sim {

namespace {

// Masters served at once.
constexpr std::size_t max_masters = 16;

[[noreturn]] void fail(const hostrt::Endpoint& endpoint)
{
    throw std::runtime_error(hostrt::endpoint_text(endpoint) + ": " + modbus_strerror(errno));
}

// The first address the host name gives that takes a listening socket; a
// port 0 in the address is set to the port it got.
int listen_on(hostrt::TcpAddress& address, const hostrt::Endpoint& endpoint)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(),
                                     &hints, &found);
    if (resolved != 0)
        throw std::runtime_error(hostrt::endpoint_text(endpoint) + ": cannot resolve host name \"" +
                                 address.host + "\": " + gai_strerror(resolved));
    int error = EADDRNOTAVAIL;
    for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
        const int listener = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        const int on = 1;
        if (listener != -1 && setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
            bind(listener, at->ai_addr, at->ai_addrlen) == 0 && listen(listener, max_masters) == 0) {
            freeaddrinfo(found);
            sockaddr_storage bound{};
            socklen_t size = sizeof bound;
            getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &size);
            address.port = ntohs(bound.ss_family == AF_INET6
                                     ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                     : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
            return listener;
        }
        error = errno;
        if (listener != -1)
            close(listener);
    }
    freeaddrinfo(found);
    errno = error;
    fail(endpoint);
}

// Serves every connected master; one that is idle or slow keeps no other
// waiting for longer than one of its requests takes to arrive.
class TcpLink final : public Link {
public:
    explicit TcpLink(const hostrt::TcpAddress& address)
        : Link(address),
          listener_(listen_on(std::get<hostrt::TcpAddress>(endpoint_), endpoint_))
    {
    }
    ~TcpLink() override
    {
        // The context must not close a connection a second time.
        modbus_set_socket(context(), -1);
        for (const int master : masters_)
            close(master);
        close(listener_);
    }

    std::vector<int> descriptors() const override
    {
        std::vector<int> all = masters_;
        all.push_back(listener_);
        return all;
    }

    bool ready(int descriptor, short) override
    {
        if (descriptor != listener_) {
            modbus_set_socket(context(), descriptor);
            return true;
        }
        const int master = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (master == -1)
            return false;
        // Beyond the limit the newest is turned away, not the ones being served.
        if (masters_.size() >= max_masters)
            close(master);
        else
            masters_.push_back(master);
        return false;
    }

    void recover(int) override
    {
        const int gone = modbus_get_socket(context());
        modbus_set_socket(context(), -1);
        masters_.erase(std::remove(masters_.begin(), masters_.end(), gone), masters_.end());
        close(gone);
    }

    int receive(std::uint8_t* request) override { return modbus_receive(context(), request); }

    void unserved(const std::uint8_t* request, int) override
    {
        send_answer(request, {static_cast<std::uint8_t>(request[7] | 0x80),
                              MODBUS_EXCEPTION_GATEWAY_TARGET});
    }

private:
    // The transaction id no longer matches the request's.
    void write_spoiled(std::vector<std::uint8_t> frame, int line) override
    {
        frame[0] ^= 0xFF;
        write_frame(frame, line);
    }

    int listener_;
    std::vector<int> masters_;
};

// After a request for an address no unit here has, what comes within this
// window is taken for that slave's answer. No other slave shares the
// simulated line, so the window only has to be shorter than any master's
// response time-out, or the master's next request would be swallowed.
constexpr int other_slave_window_ms = 20;
// The longest pause within one frame before it is taken for broken.
constexpr int frame_gap_ms = 500;

// The length of an RTU request frame whose first `have` bytes (2 or more)
// are known, as far as they tell: a frame with a byte count gets longer once
// that byte is in.
int request_length(const std::uint8_t* frame, int have)
{
    switch (frame[1]) {
    case MODBUS_FC_READ_COILS:
    case MODBUS_FC_READ_DISCRETE_INPUTS:
    case MODBUS_FC_READ_HOLDING_REGISTERS:
    case MODBUS_FC_READ_INPUT_REGISTERS:
    case MODBUS_FC_WRITE_SINGLE_COIL:
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
        return 8;
    case MODBUS_FC_WRITE_MULTIPLE_COILS:
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
        return have < 7 ? 7 : 9 + frame[6];
    case MODBUS_FC_MASK_WRITE_REGISTER:
        return 10;
    case MODBUS_FC_WRITE_AND_READ_REGISTERS:
        return have < 11 ? 11 : 13 + frame[10];
    }
    return 4;  // address, function, CRC: the functions without data
}

// What a read or the line's state says when the device has gone: an adapter
// unplugged, the far end of a pseudo-terminal closed.
bool device_gone(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV || error == ECONNRESET ||
           error == EBADF;
}

class RtuLink final : public Link {
public:
    explicit RtuLink(const hostrt::SerialLine& serial) : Link(serial)
    {
        if (modbus_connect(context()) == -1)
            fail(endpoint_);
    }

    std::vector<int> descriptors() const override
    {
        if (!lost_.empty())
            return {};
        return {modbus_get_socket(context())};
    }

    bool ready(int, short events) override
    {
        if ((events & POLLNVAL) == 0)
            return true;
        lose(EBADF);
        return false;
    }

    void recover(int error) override
    {
        pending_.clear();
        if (device_gone(error))
            lose(error);
        else
            modbus_flush(context());
    }

    bool reopen() override
    {
        if (modbus_connect(context()) == -1)
            return false;
        lost_.clear();
        return true;
    }

    // libmodbus's own receive leaves a request for any address but the
    // context's unchecked and then ignores the next frame, taking it for that
    // slave's answer; the units here have several addresses.
    int receive(std::uint8_t* request) override
    {
        int have = 0;
        for (int want = 2; have < want;) {
            const int got = take(request + have, want - have);
            if (got == -1)
                return -1;
            have += got;
            if (have >= 2)
                want = request_length(request, have);
            if (want > MODBUS_RTU_MAX_ADU_LENGTH) {
                errno = EMBBADDATA;
                return -1;
            }
        }
        const std::uint16_t crc = hostrt::rtu_crc(request, static_cast<std::size_t>(have - 2));
        if (request[have - 2] != (crc & 0xFF) || request[have - 1] != (crc >> 8)) {
            errno = EMBBADCRC;
            return -1;
        }
        return have;
    }

    bool pending() const override { return !pending_.empty(); }

    // That slave's answer, which carries its address, is skipped if it comes
    // within the window; anything else that comes is a request, kept.
    void unserved(const std::uint8_t* request, int) override
    {
        const std::uint8_t slave = request[0];
        pollfd readable{modbus_get_socket(context()), POLLIN, 0};
        if (pending_.empty() && poll(&readable, 1, other_slave_window_ms) <= 0)
            return;
        std::uint8_t answer[MODBUS_MAX_ADU_LENGTH];
        int have = 0;
        for (int want = 3; have < want && answer_from(slave, answer, have);) {
            const int got = take(answer + have, want - have);
            if (got == -1)
                return;
            have += got;
            if (have >= 3)
                want = answer_length(answer, have);
        }
        if (have > 0 && answer[0] != slave)
            pending_.insert(pending_.begin(), answer, answer + have);
    }

private:
    static bool answer_from(std::uint8_t slave, const std::uint8_t* frame, int have)
    {
        return have == 0 || frame[0] == slave;
    }

    // The length of an answer frame whose first `have` bytes (3 or more) are known.
    static int answer_length(const std::uint8_t* frame, int)
    {
        if ((frame[1] & 0x80) != 0)
            return 5;
        if (frame[1] >= MODBUS_FC_READ_COILS && frame[1] <= MODBUS_FC_READ_INPUT_REGISTERS)
            return 5 + frame[2];
        return 8;
    }

    // Up to `count` bytes, from those kept first, else from the line once it
    // has some within the gap a frame may have; how many, or -1 with errno set.
    int take(std::uint8_t* bytes, int count)
    {
        if (!pending_.empty()) {
            const int kept = std::min(count, static_cast<int>(pending_.size()));
            std::copy(pending_.begin(), pending_.begin() + kept, bytes);
            pending_.erase(pending_.begin(), pending_.begin() + kept);
            return kept;
        }
        const int line = modbus_get_socket(context());
        for (;;) {
            pollfd readable{line, POLLIN, 0};
            if (poll(&readable, 1, frame_gap_ms) == 0) {
                errno = ETIMEDOUT;
                return -1;
            }
            const ssize_t got = read(line, bytes, static_cast<std::size_t>(count));
            if (got > 0)
                return static_cast<int>(got);
            if (got == 0)
                errno = ECONNRESET;
            if (got == 0 || (errno != EINTR && errno != EAGAIN))
                return -1;
        }
    }

    void lose(int error)
    {
        lost_ = std::strerror(error);
        // Closed now, so that nothing waits on a descriptor that is dead.
        modbus_close(context());
        modbus_set_socket(context(), -1);
    }

    // The CRC, last on the frame, no longer matches.
    void write_spoiled(std::vector<std::uint8_t> frame, int line) override
    {
        frame.back() ^= 0xFF;
        write_frame(frame, line);
    }

    std::vector<std::uint8_t> pending_;  // read from the line, not yet taken
};

struct LinkOpener {
    std::unique_ptr<Link> operator()(const hostrt::TcpAddress& address) const
    {
        return std::make_unique<TcpLink>(address);
    }
    std::unique_ptr<Link> operator()(const hostrt::SerialLine& serial) const
    {
        return std::make_unique<RtuLink>(serial);
    }
};

}  // namespace

Link::Link(const hostrt::Endpoint& endpoint)
    : endpoint_(endpoint), context_(hostrt::new_context(endpoint))
{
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

void Link::send_answer(const std::uint8_t* request, const std::vector<std::uint8_t>& pdu)
{
    const bool tcp = std::holds_alternative<hostrt::TcpAddress>(endpoint_);
    const std::uint16_t transaction =
        tcp ? static_cast<std::uint16_t>(request[0] << 8 | request[1]) : 0;
    const std::uint8_t unit = request[tcp ? 6 : 0];
    write_frame(hostrt::frame_pdu(tcp ? hostrt::Framing::tcp : hostrt::Framing::rtu, transaction,
                                  unit, pdu),
                modbus_get_socket(context()));
}

// A master that has gone misses nothing but this answer.
void Link::write_frame(const std::vector<std::uint8_t>& frame, int line) const
{
    [[maybe_unused]] const ssize_t written =
        std::holds_alternative<hostrt::TcpAddress>(endpoint_)
            ? send(line, frame.data(), frame.size(), MSG_NOSIGNAL)
            : write(line, frame.data(), frame.size());
}

std::unique_ptr<Link> open_link(const hostrt::Endpoint& endpoint)
{
    return std::visit(LinkOpener{}, endpoint);
}

}  // namespace sim
