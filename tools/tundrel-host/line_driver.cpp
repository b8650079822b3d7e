/*
 * Carries out the requests a device raises and sums up how the round went. poll_round() has the
 * device start a refresh, then settle() executes one request after another until none is performed
 * or a stop cuts in. A failed exchange does not end that loop.
 */
#include "line_driver.h"

LineDriver::LineDriver(const hostrt::Endpoint& endpoint, const LineChoice& line,
                       const StopSignal& stop)
    : line_(endpoint, line.slave, line.timeout), stop_(stop)
{
}

Exchanges LineDriver::poll_round(SPModbus& device)
{
    device.RefreshStatus();
    return settle(device);
}

Exchanges LineDriver::settle(SPModbus& device)
{
    const auto start = std::chrono::steady_clock::now();
    Exchanges done;
    for (;;) {
        // The stop is looked at between exchanges, so one under way is finished first. With
        // nothing pending, the loop goes on to execute() and stopped stays false.
        if (stop_.requested() && hostrt::pending_request(device).kind != hostrt::Request::none) {
            done.stopped = true;
            break;
        }
        const hostrt::ModbusLine::Exchange exchange = line_.execute(device);
        if (!exchange.performed())
            break;
        ++done.performed;
        // Later failures do not replace the first. performed is already raised here, so failed_at
        // counts from 1: four good exchanges and a bad fifth give 5.
        if (!exchange.ok() && !done.failed) {
            done.failed = exchange;
            done.failed_at = done.performed;
        }
    }
    done.duration = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    return done;
}

namespace {

struct RequestNames {
    const char* one;
    const char* several;
};

RequestNames names_of(hostrt::Request::Kind kind)
{
    switch (kind) {
    case hostrt::Request::read_bits: return {"coil", "coils"};
    case hostrt::Request::read_input_bits: return {"discrete input", "discrete inputs"};
    case hostrt::Request::read_input_registers: return {"input register", "input registers"};
    case hostrt::Request::read_registers:
    case hostrt::Request::write_register:
    case hostrt::Request::write_registers: return {"holding register", "holding registers"};
    case hostrt::Request::none: break;
    }
    return {"nothing", "nothing"};
}

}  // namespace

std::string describe(const hostrt::Request& request)
{
    const RequestNames names = names_of(request.kind);
    // The range includes its last address: 57 registers from 253 read "holding registers 253-309".
    if (request.count == 1)
        return std::string(names.one) + " " + std::to_string(request.address);
    return std::string(names.several) + " " + std::to_string(request.address) + "-" +
           std::to_string(request.address + request.count - 1);
}
