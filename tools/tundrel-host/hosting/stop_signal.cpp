/*
 * Turns a signal into a flag that code can test and a byte in a pipe that ends a wait. The handler
 * sets the flag before it writes the byte, so a thread woken from poll() finds the flag set. Both
 * are file-wide, since a signal handler is given no object to work on.
 */
#include "hosting/stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>

namespace {

constexpr int stop_signals[] = {SIGINT, SIGTERM};
constexpr int exit_status_base = 128;

// Read by every line's thread as well: an atomic, lock-free so that the
// handler may set it.
std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Written by the handler so that a wait in poll() wakes up.
int wake[2] = {-1, -1};

extern "C" void on_stop_signal(int number)
{
    // The handler keeps to an atomic store and write(), which is async-signal-safe, and puts errno
    // back for the code it interrupted.
    received = number;
    const int saved = errno;
    [[maybe_unused]] const ssize_t written = write(wake[1], "", 1);
    errno = saved;
}

// -1 waits for ever.
bool wait_ms(int timeout)
{
    // The byte is left unread, so the pipe stays readable for every thread that waits on it.
    pollfd stop{wake[0], POLLIN, 0};
    while (received == 0) {
        const int ready = poll(&stop, 1, timeout);
        if (ready == 0)
            return true;
        if (ready == -1 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "poll");
    }
    return false;
}

}  // namespace

StopSignal::StopSignal()
{
    // The pipe comes before the handlers, which write to it; being non-blocking, it cannot hold
    // them up.
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) == -1)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action on delivery, so the same signal again ends the
    // program.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (const int number : stop_signals)
        sigaction(number, &action, nullptr);
}

StopSignal::~StopSignal()
{
    for (const int number : stop_signals)
        std::signal(number, SIG_DFL);
    close(wake[0]);
    close(wake[1]);
}

bool StopSignal::requested() const { return received != 0; }

bool StopSignal::wait_for(std::chrono::milliseconds span) const
{
    return wait_ms(static_cast<int>(span.count()));
}

void StopSignal::wait() const { wait_ms(-1); }

// SIGINT is 2 and gives 130; SIGTERM is 15 and gives 143.
int StopSignal::exit_status() const { return exit_status_base + received; }
