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

#include "host/sp_modbus.h"
#include "runtime/host_runtime.h"
#include "runtime/modbus_endpoint.h"

#include <chrono>
#include <string>

namespace hostrt {

class ModbusLine {
public:
    static constexpr std::chrono::milliseconds default_response_timeout{500};

    // What became of one request of the device.
    struct Exchange {
        Request request;  // kind none: the device had nothing outstanding
        int error = 0;    // errno of a failed exchange (libmodbus codes included), else 0

        bool performed() const { return request.kind != Request::none; }
        bool ok() const { return error == 0; }
        // The failure in words, as libmodbus gives it ("Connection timed out").
        std::string what() const;
        // The failure says the line itself is gone: the peer closed or refused
        // it, or the serial device went away.
        bool line_lost() const;
    };

    // Opens the line; throws std::runtime_error naming the endpoint when it cannot.
    explicit ModbusLine(const Endpoint& endpoint, int slave = 1,
                        std::chrono::milliseconds response_timeout = default_response_timeout);

    // Takes the device's outstanding request and performs it. A reply goes to
    // process_payload: bits one byte each in bit_buffer, registers in host
    // order in register_buffer; after Write Single Register word 0 holds the
    // echoed value, after Write Multiple Registers word 0 holds the function
    // code 16 and word 1 the echoed quantity. A failed exchange goes to
    // on_error; unless the unit answered it with an exception, the line then
    // discards what still arrives until it has been quiet for one response
    // time-out, and reopens itself when the unit has gone.
    Exchange execute(SPModbus& device);

private:
    int perform(const Request& request, SPModbus& device, SPModbus::tab_type& table);
    void recover(int error);
    bool drain();

    ModbusContext context_;
    std::chrono::milliseconds response_timeout_;
};

}  // namespace hostrt
