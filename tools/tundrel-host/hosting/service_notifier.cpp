#include "hosting/service_notifier.h"

#include <systemd/sd-daemon.h>

#include <algorithm>

ServiceNotifier::ServiceNotifier()
{
    std::uint64_t usec = 0;
    // Fed twice per period, as systemd advises.
    if (sd_watchdog_enabled(0, &usec) > 0)
        feed_period_ = std::max(std::chrono::milliseconds(1),
                                std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::microseconds(usec / 2)));
}

void ServiceNotifier::ready()
{
    if (!ready_)
        sd_notify(0, "READY=1");
    ready_ = true;
}

void ServiceNotifier::status(const std::string& text)
{
    sd_notify(0, ("STATUS=" + text).c_str());
}

void ServiceNotifier::alive()
{
    if (feed_period_.count() > 0)
        sd_notify(0, "WATCHDOG=1");
}

bool ServiceNotifier::wait(const StopSignal& stop, std::chrono::milliseconds span)
{
    if (feed_period_.count() == 0)
        return stop.wait_for(span);
    const auto end = std::chrono::steady_clock::now() + span;
    for (;;) {
        alive();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return !stop.requested();
        if (!stop.wait_for(std::min(left, feed_period_)))
            return false;
    }
}
