#include "bus/line_driver.h"

#include "hosting/session.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <variant>

namespace {

// Whoever may not open a serial device is usually missing from its group.
std::string permission_hint(const hostrt::Endpoint& endpoint)
{
    const auto* serial = std::get_if<hostrt::SerialLine>(&endpoint);
    if (serial == nullptr || access(serial->device.c_str(), R_OK | W_OK) == 0 || errno != EACCES)
        return {};
    struct stat status {};
    const group* owner = stat(serial->device.c_str(), &status) == 0 ? getgrgid(status.st_gid) : nullptr;
    const std::string name = owner != nullptr ? owner->gr_name : "dialout";
    return "; to open " + serial->device + ", join its group " + name +
           " (sudo usermod -aG " + name + " $USER), then log in again";
}

std::string timeout_hint(const hostrt::Endpoint& endpoint, int slave, std::chrono::milliseconds timeout)
{
    const std::string head = "no answer from slave " + std::to_string(slave) + " within " +
                             std::to_string(timeout.count()) + " ms. Usually ";
    if (std::holds_alternative<hostrt::SerialLine>(endpoint))
        return head + "the slave id (--slave), the baud rate or parity (--baud, --parity) is "
                      "not the unit's, the wiring is loose, or A and B are swapped.";
    return head + "the slave id (--slave) is not the unit's, or the gateway's serial side "
                  "(baud rate, parity, wiring, A and B) does not reach the unit.";
}

}  // namespace

LineDriver::LineDriver(const hostrt::Endpoint& endpoint, const LineChoice& line,
                       const StopSignal& stop) try
    : line_(endpoint, line.slave, line.timeout), stop_(stop), endpoint_(endpoint), slave_(line.slave),
      timeout_(line.timeout)
{
} catch (const std::runtime_error& e) {
    throw std::runtime_error(e.what() + permission_hint(endpoint));
}

void LineDriver::address(int slave, std::chrono::milliseconds timeout)
{
    slave_ = slave;
    timeout_ = timeout;
    line_.address(slave, timeout);
}

Exchanges LineDriver::settle(SPModbus& device)
{
    Exchanges done;
    while (step(device, done)) {
    }
    return done;
}

bool LineDriver::step(SPModbus& device, Exchanges& done)
{
    if (stop_.requested() && hostrt::pending_request(device).kind != hostrt::Request::none) {
        done.stopped = true;
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    const hostrt::ModbusLine::Exchange exchange = line_.execute(device);
    if (!exchange.performed())
        return false;
    done.spent += std::chrono::steady_clock::now() - start;
    done.duration = std::chrono::duration_cast<std::chrono::milliseconds>(done.spent);
    ++done.performed;
    if (progress_ != nullptr)
        progress_->mark();
    if (exchange.error == ETIMEDOUT && !hinted_) {
        tell(timeout_hint(endpoint_, slave_, timeout_));
        hinted_ = true;
    }
    if (!exchange.ok() && !done.failed) {
        done.failed = exchange;
        done.failed_at = done.performed;
    }
    return true;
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
    if (request.count == 1)
        return std::string(names.one) + " " + std::to_string(request.address);
    return std::string(names.several) + " " + std::to_string(request.address) + "-" +
           std::to_string(request.address + request.count - 1);
}
