#pragma once
// Drives a device over a Modbus line the way the host's loop does: it takes
// the request the device made once the device's call has returned, performs
// it and delivers the answer, one request at a time, until the device asks
// for nothing more.

#include "bus/line_progress.h"
#include "vocabulary/exchanges.h"
#include "hosting/stop_signal.h"
#include "options/line_options.h"

#include "host/sp_modbus.h"
#include "runtime/modbus_line.h"

#include <chrono>
#include <optional>
#include <string>

class LineDriver {
public:
    // Opens the line; throws std::runtime_error naming it when it cannot, and
    // what to do when a serial device's permissions kept it closed;
    // hostrt::PortInUse when another program holds the serial device.
    LineDriver(const hostrt::Endpoint& endpoint, const LineChoice& line, const StopSignal& stop);

    // The unit the next exchanges are for, and how long each waits for its
    // answer: several units share the line.
    void address(int slave, std::chrono::milliseconds timeout);
    // Marked after every exchange from now on.
    void watch(LineProgress& progress) { progress_ = &progress; }

    // Performs what the device has outstanding, and what it asks for after.
    vocab::Exchanges settle(SPModbus& device);
    // Performs the device's outstanding request, adding it to done; false,
    // with nothing performed, when it has none or a stop was asked for.
    bool step(SPModbus& device, vocab::Exchanges& done);

private:
    hostrt::ModbusLine line_;
    const StopSignal& stop_;
    const hostrt::Endpoint endpoint_;
    int slave_;
    std::chrono::milliseconds timeout_;
    LineProgress* progress_ = nullptr;
    // Said at the line's first time-out, and only then.
    bool hinted_ = false;
};

// Ends a round the line can no longer serve: every request the device still
// makes fails at once, without the line, as the line being down.
void abandon_round(SPModbus& device, vocab::Exchanges& done);
