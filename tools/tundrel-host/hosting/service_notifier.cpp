/*
 * Reports to systemd, with an atomic flag so that readiness is sent once and a stored half period
 * that spaces the watchdog messages.
 */
#include "hosting/service_notifier.h"

#include <systemd/sd-daemon.h>

#include <algorithm>

ServiceNotifier::ServiceNotifier()
{
    // A watchdog of 30 s gives 15000 ms. The floor of 1 ms keeps a tiny period from becoming 0,
    // which means no watchdog.
    std::uint64_t usec = 0;
    // Fed twice per period, as systemd advises.
    if (sd_watchdog_enabled(0, &usec) > 0)
        feed_period_ = std::max(std::chrono::milliseconds(1),
                                std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::microseconds(usec / 2)));
}

void ServiceNotifier::ready()
{
    if (!ready_.exchange(true))
        sd_notify(0, "READY=1");
}

void ServiceNotifier::status(const std::string& text)
{
    sd_notify(0, ("STATUS=" + text).c_str());
}

void ServiceNotifier::alive()
{
    const auto now = std::chrono::steady_clock::now();
    if (feed_period_.count() == 0 || now < fed_ + feed_period_)
        return;
    fed_ = now;
    sd_notify(0, "WATCHDOG=1");
}
