#pragma once
// Tells systemd how the service does (sd_notify): ready, still alive, and a
// one-line status. Outside systemd every call does nothing.

#include "hosting/stop_signal.h"

#include <chrono>
#include <string>

class ServiceNotifier {
public:
    // Reads whether systemd's watchdog is on and its period.
    ServiceNotifier();

    // READY=1 the first time; call it once the first exchange was tried.
    void ready();
    // STATUS=text, shown by systemctl status.
    void status(const std::string& text);
    // WATCHDOG=1 when the watchdog is on.
    void alive();
    // Waits for the span, feeding the watchdog meanwhile; false when a stop
    // was asked for first.
    bool wait(const StopSignal& stop, std::chrono::milliseconds span);

private:
    bool ready_ = false;
    std::chrono::milliseconds feed_period_{0};  // 0: no watchdog
};
