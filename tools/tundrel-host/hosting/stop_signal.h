#pragma once
// Ctrl-C (SIGINT) and SIGTERM ask a long-running command to stop where it
// can do so cleanly; a second one ends the program at once.

#include <chrono>

class StopSignal {
public:
    // Installs the handlers; one StopSignal at a time.
    StopSignal();
    // Puts the default handlers back.
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    bool requested() const;
    // Waits for the span, or less when a stop is asked for; false then.
    bool wait_for(std::chrono::milliseconds span) const;
    // Waits until a stop is asked for.
    void wait() const;
    // 128 + the signal's number, as a shell reports a program it ended.
    int exit_status() const;
};
