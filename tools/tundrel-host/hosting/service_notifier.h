#pragma once
// Tells systemd how the service does (sd_notify): ready, still alive, and a
// one-line status. Outside systemd every call does nothing. ready() and
// status() are safe from several threads; alive() is the watchdog's alone.

#include <atomic>
#include <chrono>
#include <string>

class ServiceNotifier {
public:
    // Reads whether systemd's watchdog is on and its period.
    ServiceNotifier();

    // READY=1 the first time; call it once the site is loaded and polling
    // has started.
    void ready();
    // STATUS=text, shown by systemctl status.
    void status(const std::string& text);
    // WATCHDOG=1 when the watchdog is on, at most twice per its period.
    void alive();
    // How often alive() wants to be called; zero without a watchdog.
    std::chrono::milliseconds feed_period() const { return feed_period_; }

private:
    std::atomic<bool> ready_{false};
    std::chrono::milliseconds feed_period_{0};  // 0: no watchdog
    std::chrono::steady_clock::time_point fed_;
};
