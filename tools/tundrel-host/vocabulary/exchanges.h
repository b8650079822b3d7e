#pragma once
// What a device's exchanges over the line came to, as the poll loop, the
// round's outcome and its report pass it on.

#include "runtime/modbus_line.h"

#include <chrono>
#include <optional>
#include <string>

namespace vocab {

struct Exchanges {
    int performed = 0;  // the failed one included
    std::optional<hostrt::ModbusLine::Exchange> failed;  // the first that failed
    int failed_at = 0;  // its number, counted from 1
    bool stopped = false;  // a stop was asked for before the device was done
    bool line_lost = false;  // an exchange found the line itself gone
    std::chrono::milliseconds duration{0};  // of its own exchanges
    std::chrono::steady_clock::duration spent{0};  // the same, to the clock's tick

    // Every request was answered and the device asked for nothing more.
    bool complete() const { return performed > 0 && !failed && !stopped; }
};

// What a request asks for: "holding registers 253-309", "holding register 8".
std::string request_text(const hostrt::Request& request);

}  // namespace vocab
