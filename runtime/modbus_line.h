#pragma once
// The stand-in host's Modbus master on a real line (serial RTU or TCP): it
// performs a device's outstanding request and hands the answer to the device
// the way the host's Modbus layer does. The caller drives the exchange:
//
//     hostrt::ModbusLine line(hostrt::SerialLine{"/dev/ttyUSB0"});
//     device.RefreshStatus();
//     for (;;) {
//         const hostrt::ModbusLine::Exchange done = line.execute(device);
//         if (!done.performed())
//             break;
//         if (!done.ok())
//             std::cout << "failed at " << done.request.address << ": " << done.what() << "\n";
//     }
//
// Over TCP an exchange never takes longer than the response time-out,
// whatever the peer sends or fails to send. Over RTU the time-out bounds the
// wait for the answer's first character; the answer then gets its own wire
// time at the line's baud rate (LineTiming), and a pause between its
// characters longer than the line allows ends it as broken. Both together
// bound the whole exchange. Only an answer that passes every check against
// its request reaches the device. A late answer is never taken for a later
// request's: over TCP the transaction id tells them apart; over RTU, which
// has none, every request waits for the line to fall silent for the frame
// spacing (3.5 characters and the line's message wait), what arrived before
// it being discarded, and after a failed exchange for a while longer (at
// most 100 ms). A line that echoes has each request read back and checked
// byte for byte before the answer.

#include "host/sp_modbus.h"
#include "runtime/host_runtime.h"
#include "runtime/modbus_endpoint.h"
#include "runtime/modbus_line_frames.h"
#include "runtime/modbus_line_timing.h"
#include "runtime/serial_claim.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace hostrt {

// A serial device that another program holds: a conflict to settle, not a
// line that is down for a while.
struct PortInUse : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ModbusLine {
public:
    static constexpr std::chrono::milliseconds default_response_timeout{500};

    // What became of one request of the device.
    struct Exchange {
        Request request;      // kind none: the device had nothing outstanding
        int error = 0;        // errno of a failed exchange (libmodbus codes included), else 0
        std::string message;  // what was wrong, where the errno alone says too little
        bool echoed = false;  // RTU: the line handed the request back; it wants echo set

        bool performed() const { return request.kind != Request::none; }
        bool ok() const { return error == 0; }
        // The failure in words: libmodbus's text ("Connection timed out"),
        // or the message with what was wrong in the answer.
        std::string what() const;
        // The failure says the line itself is gone: the peer closed or refused
        // it, or the serial device went away.
        bool line_lost() const;
    };

    // Opens the line, a serial device for this program alone (SerialClaim);
    // throws std::runtime_error naming the endpoint when it cannot, or when
    // the serial device refuses the kernel's RS-485 mode, and PortInUse
    // when another program holds the device.
    explicit ModbusLine(const Endpoint& endpoint, int slave = 1,
                        std::chrono::milliseconds response_timeout = default_response_timeout);

    // The longest one exchange on the line may take with this time-out: over
    // TCP the time-out, over RTU the wait for silence, the longest request
    // and its echo, the time-out and the longest answer's allowance.
    static std::chrono::milliseconds longest_exchange(const Endpoint& endpoint,
                                                      std::chrono::milliseconds response_timeout);

    // RTU: reads back each request from now on (or no longer), as a line
    // whose adapter echoes needs.
    void echo(bool on);

    // Takes the device's outstanding request and performs it within the
    // response time-out, opening the line again first if it was lost. A reply
    // goes to process_payload: bits one byte each in bit_buffer, registers in
    // host order in register_buffer; after Write Single Register word 0 holds
    // the echoed value, after Write Multiple Registers word 0 holds the
    // function code 16 and word 1 the echoed quantity. A failed exchange goes
    // to on_error.
    Exchange execute(SPModbus& device);

    // Addresses the next exchanges to another unit on the same line, with
    // its own response time-out: several units share one line.
    void address(int slave, std::chrono::milliseconds response_timeout);

private:
    using Clock = std::chrono::steady_clock;
    enum class Wait { data, timed_out, lost };

    Fault open();
    Fault enter_rs485();
    void close();
    Fault transact(const Request& request, SPModbus& device, SPModbus::tab_type& table,
                   unsigned& length);
    Fault wait_for_silence();
    Clock::duration settle_gap() const;
    Fault send(const std::vector<std::uint8_t>& frame, Clock::time_point deadline);
    Fault read_echo(const OutgoingRequest& outgoing, Clock::time_point sent);
    Fault receive(const OutgoingRequest& outgoing, const Request& request, SPModbus& device,
                  Clock::time_point first_by, SPModbus::tab_type& table, unsigned& length);
    Clock::time_point receive_by(Clock::time_point first_by, std::size_t answer_length) const;
    Fault stopped(std::size_t answer_length);
    Wait read_more(Clock::time_point deadline);
    Fault lost();

    Endpoint endpoint_;
    Framing framing_;
    ModbusContext context_;
    SerialClaim claim_;  // RTU only
    std::uint8_t slave_;
    std::chrono::milliseconds response_timeout_;
    bool open_ = false;
    bool unsettled_ = false;  // RTU: the last exchange failed with the line perhaps still busy
    std::optional<LineTiming> timing_;  // RTU only
    Clock::time_point quiet_since_;     // RTU: when the line last fell silent, as far as known
    Clock::time_point first_at_;        // RTU: the current answer's first and latest bytes
    Clock::time_point latest_at_;
    std::uint16_t transaction_ = 0;
    std::vector<std::uint8_t> received_;  // not yet taken as a frame
};

}  // namespace hostrt
