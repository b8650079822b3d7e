#pragma once
// The simulated unit's end of the line, TCP or RTU, chosen once when it
// opens. Over TCP it serves several masters at once, as a gateway does: each
// request is answered on the connection it came from.

#include "runtime/modbus_endpoint.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class Link {
public:
    virtual ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    modbus_t* context() const { return context_.get(); }
    // Where masters reach it; a TCP port 0 is resolved to the port it got.
    const hostrt::Endpoint& endpoint() const { return endpoint_; }

    // The descriptors to wait on for what comes next; none while the line is lost.
    virtual std::vector<int> descriptors() const = 0;
    // Takes what made one of descriptors() readable (poll's revents); true
    // when a request can be received now through context(), which then talks
    // to that master.
    virtual bool ready(int descriptor, short events) = 0;
    // After a receive that failed with `error`: lets a master that has gone
    // go, or drops the rest of a broken frame, or finds the line lost.
    virtual void recover(int error) = 0;

    // A serial device that has gone (unplugged): why, empty while it is
    // there. reopen() tries to open it again; true when it is back.
    const std::string& lost() const { return lost_; }
    virtual bool reopen() { return true; }

    // Receives the request that made the line readable into `request`
    // (MODBUS_MAX_ADU_LENGTH bytes): its length, or -1 with errno set.
    virtual int receive(std::uint8_t* request) = 0;
    // Whether bytes of a request are in hand already, without the line
    // becoming readable.
    virtual bool pending() const { return false; }
    // Does with a request for an address no unit has here what the line's
    // kind calls for.
    virtual void unserved(const std::uint8_t* request, int length) = 0;

    // Sends the answer that `answer` gives through context(), spoiled so that
    // the master's integrity check rejects it.
    void send_spoiled(const std::function<void()>& answer);
    // Sends a PDU as the answer to the request frame.
    void send_answer(const std::uint8_t* request, const std::vector<std::uint8_t>& pdu);

protected:
    explicit Link(const hostrt::Endpoint& endpoint);
    void write_frame(const std::vector<std::uint8_t>& frame, int line) const;
    // Spoils a complete answer frame and writes it to the line.
    virtual void write_spoiled(std::vector<std::uint8_t> frame, int line) = 0;

    hostrt::Endpoint endpoint_;
    std::string lost_;

private:
    hostrt::ModbusContext context_;
    int capture_[2] = {-1, -1};  // what libmodbus sends, caught before it reaches the line
};

// Throws std::runtime_error naming the endpoint when it cannot be opened.
std::unique_ptr<Link> open_link(const hostrt::Endpoint& endpoint);

}  // namespace sim
