#include "runtime/serial_claim.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace hostrt {

namespace {

using Directory = std::unique_ptr<DIR, int (*)(DIR*)>;

Directory open_directory(const std::string& path)
{
    return {opendir(path.c_str()), &closedir};
}

bool all_digits(const char* name)
{
    return *name != '\0' && std::string(name).find_first_not_of("0123456789") == std::string::npos;
}

// The process that holds the device's lock, by /proc/locks, whose lines
// read "1: FLOCK  ADVISORY  WRITE 1234 00:05:3 0 EOF" (the device of the
// file system in hex, the node's inode); 0 when none does.
pid_t lock_holder(const struct stat& node)
{
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, file;
        long pid = 0;
        unsigned major_number = 0, minor_number = 0;
        unsigned long long inode = 0;
        // A waiter's line has "->" where the kind stands.
        if (fields >> number >> kind >> mode >> access >> pid >> file && kind == "FLOCK" &&
            std::sscanf(file.c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) == 3 &&
            major_number == major(node.st_dev) && minor_number == minor(node.st_dev) &&
            inode == node.st_ino)
            return static_cast<pid_t>(pid);
    }
    return 0;
}

// A process that has the device open, by the descriptors under /proc (only
// those this program may read); 0 when none is found.
pid_t opener(const struct stat& node)
{
    const Directory processes = open_directory("/proc");
    if (!processes)
        return 0;
    while (const dirent* process = readdir(processes.get())) {
        if (!all_digits(process->d_name))
            continue;
        const std::string fds = std::string("/proc/") + process->d_name + "/fd";
        const Directory open_files = open_directory(fds);
        if (!open_files)
            continue;
        while (const dirent* fd = readdir(open_files.get())) {
            struct stat file {};
            if (all_digits(fd->d_name) && stat((fds + "/" + fd->d_name).c_str(), &file) == 0 &&
                S_ISCHR(file.st_mode) && file.st_rdev == node.st_rdev)
                return static_cast<pid_t>(std::stol(process->d_name));
        }
    }
    return 0;
}

// "process 1234 (minicom)", or "another program" when none is found.
std::string holder_text(const std::string& device)
{
    struct stat node {};
    if (stat(device.c_str(), &node) != 0)
        return "another program";
    pid_t holder = lock_holder(node);
    if (holder <= 0)
        holder = opener(node);
    if (holder <= 0)
        return "another program";
    std::ifstream comm("/proc/" + std::to_string(holder) + "/comm");
    std::string name;
    std::getline(comm, name);
    return "process " + std::to_string(holder) + (name.empty() ? "" : " (" + name + ")");
}

Fault in_use(const std::string& device)
{
    return {EBUSY, device + " is in use by " + holder_text(device) +
                       "; a serial line serves one program at a time"};
}

}  // namespace

Fault SerialClaim::take(const std::string& device)
{
    release();
    // Not blocking: a device without carrier would hold the open up.
    fd_ = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ == -1)
        return errno == EBUSY ? in_use(device) : Fault{errno, {}};
    // Any failure but a lock another holds leaves the device usable unlocked.
    if (flock(fd_, LOCK_EX | LOCK_NB) == -1 && errno == EWOULDBLOCK) {
        release();
        return in_use(device);
    }
    // Emulators without the ioctl leave it unknown: taken as off.
    int exclusive = 0;
    found_exclusive_ = ioctl(fd_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    return {};
}

void SerialClaim::exclude_others()
{
    // A device without the mode is still held by the lock.
    excluding_ = fd_ != -1 && ioctl(fd_, TIOCEXCL) == 0;
}

void SerialClaim::release()
{
    if (fd_ == -1)
        return;
    // The mode outlives this descriptor while any other holds the device
    // open (a pseudo-terminal's other end does).
    if (excluding_ && !found_exclusive_)
        ioctl(fd_, TIOCNXCL);
    close(fd_);
    fd_ = -1;
    excluding_ = false;
    found_exclusive_ = false;
}

}  // namespace hostrt
