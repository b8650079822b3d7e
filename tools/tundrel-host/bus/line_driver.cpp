/*
 * Carries a device's requests over one Modbus line and books the results in a vocab::Exchanges.
 * settle repeats step until it returns false; step runs one exchange through line_, times it,
 * marks the watched progress and records the first failure. abandon_round answers a device's
 * requests with errors without using the line. Both keep a failure already recorded, so the same
 * record can pass from step to abandon_round. The hint functions add a likely cause to a refused
 * open and to the first time-out.
 */
#include "bus/line_driver.h"

#include "hosting/session.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <variant>

namespace {

// Whoever may not open a serial device is usually missing from its group.
// Joining a group is good advice only when that group is meant for serial
// lines and may read and write: root's group gives nothing on a 0600 device,
// and tty is the group of every user's terminal.
std::string permission_hint(const hostrt::Endpoint& endpoint)
{
    const auto* serial = std::get_if<hostrt::SerialLine>(&endpoint);
    // access sets errno only when it fails, so the order of these tests matters. Anything but a
    // permission refusal on a serial device gives an empty hint and leaves the caller's message
    // unchanged.
    if (serial == nullptr || access(serial->device.c_str(), R_OK | W_OK) == 0 || errno != EACCES)
        return {};
    struct stat status {};
    if (stat(serial->device.c_str(), &status) != 0)
        return {};
    const group* owner = getgrgid(status.st_gid);
    const std::string name = owner != nullptr ? owner->gr_name : std::to_string(status.st_gid);
    // Both bits must be set: 0660 passes, 0640 does not, as a member of the group still could not
    // write.
    const bool group_may = (status.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (group_may && status.st_gid != 0 && name != "tty")
        return "; to open " + serial->device + ", join its group " + name + " (sudo usermod -aG " + name +
               " $USER), then log in again";
    const passwd* user = getpwuid(status.st_uid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return "; " + serial->device + " is " + (user != nullptr ? user->pw_name : std::to_string(status.st_uid)) +
           ":" + name + " with mode " + mode + ", no group to join for a serial line: give the adapter "
           "group dialout and mode 0660 with a udev rule (SUBSYSTEM==\"tty\", GROUP=\"dialout\", "
           "MODE=\"0660\"), then join dialout";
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

// The function-level try also covers the opening of line_ in the initialiser list. Members no
// longer exist in its handlers, so they use the parameter endpoint, not endpoint_.
LineDriver::LineDriver(const hostrt::Endpoint& endpoint, const LineChoice& line,
                       const StopSignal& stop) try
    : line_(endpoint, line.slave, line.timeout), stop_(stop), endpoint_(endpoint), slave_(line.slave),
      timeout_(line.timeout)
{
} catch (const hostrt::PortInUse&) {
    // Rethrown as it is to keep its type, which the handler below would replace with a plain
    // std::runtime_error.
    throw;
} catch (const std::runtime_error& e) {
    throw std::runtime_error(e.what() + permission_hint(endpoint));
}

void LineDriver::address(int slave, std::chrono::milliseconds timeout)
{
    // Copies for timeout_hint, so that it names the unit and wait of the current exchange.
    slave_ = slave;
    timeout_ = timeout;
    line_.address(slave, timeout);
}

vocab::Exchanges LineDriver::settle(SPModbus& device)
{
    vocab::Exchanges done;
    while (step(device, done)) {
    }
    return done;
}

bool LineDriver::step(SPModbus& device, vocab::Exchanges& done)
{
    // A stop counts as one only while a request is outstanding; a device that had already finished
    // is not marked stopped.
    if (stop_.requested() && hostrt::pending_request(device).kind != hostrt::Request::none) {
        done.stopped = true;
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    const hostrt::ModbusLine::Exchange exchange = line_.execute(device);
    if (!exchange.performed())
        return false;
    done.spent += std::chrono::steady_clock::now() - start;
    // Derived from the exact total, not summed from rounded parts: three exchanges of 0.6 ms give
    // 1 ms, not 0.
    done.duration = std::chrono::duration_cast<std::chrono::milliseconds>(done.spent);
    ++done.performed;
    if (progress_ != nullptr)
        progress_->mark();
    if (exchange.error == ETIMEDOUT && exchange.message.empty() && !hinted_) {
        tell(timeout_hint(endpoint_, slave_, timeout_));
        hinted_ = true;
    }
    done.line_lost = done.line_lost || exchange.line_lost();
    if (!exchange.ok() && !done.failed) {
        // Only the first failure is kept. performed is already incremented, so failed_at counts
        // from 1: a failure in the third exchange gives 3.
        done.failed = exchange;
        done.failed_at = done.performed;
    }
    return true;
}

void abandon_round(SPModbus& device, vocab::Exchanges& done)
{
    // A device asks again after a failure only while its round has blocks
    // left; the bound keeps a device that would ask for ever from hanging
    // the line.
    constexpr int most_requests = 1000;
    done.line_lost = true;
    for (int i = 0; i < most_requests; ++i) {
        const hostrt::Request request = hostrt::take_request(device);
        if (request.kind == hostrt::Request::none)
            return;
        if (!done.failed) {
            // This request is never performed, so its place is one past the count: after two
            // exchanges failed_at is 3.
            done.failed = hostrt::ModbusLine::Exchange{request, ENOTCONN, "the line is down"};
            done.failed_at = done.performed + 1;
        }
        hostrt::deliver_error(device);
    }
}
