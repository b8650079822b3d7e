#pragma once
// A serial device held for one program. Two masters on one bus spoil each
// other's exchanges (each reads answers meant for the other), so the device
// is held in the kernel's exclusive mode, which keeps out every later
// opener without CAP_SYS_ADMIN, and under an advisory lock (flock), which
// serial programs take and look for, root's included. libmodbus opens the
// device by its path: the claim is a descriptor of its own, taken first, so
// that a device in use is refused before libmodbus sets its line up.

#include "runtime/modbus_line_frames.h"

#include <string>

namespace hostrt {

class SerialClaim {
public:
    SerialClaim() = default;
    ~SerialClaim() { release(); }
    SerialClaim(const SerialClaim&) = delete;
    SerialClaim& operator=(const SerialClaim&) = delete;

    // Opens and locks the device. One that cannot be opened is its errno;
    // one that another program holds is EBUSY, said with that program's
    // process where it can be found.
    Fault take(const std::string& device);
    // Keeps later openers out: once the line's own descriptor is open, which
    // the exclusive mode would refuse to an unprivileged program.
    void exclude_others();
    // Ends the exclusive mode (unless it was on before) and the lock, so
    // that the device can be opened again, by this program too.
    void release();

private:
    int fd_ = -1;
    bool excluding_ = false;
    bool found_exclusive_ = false;
};

}  // namespace hostrt
