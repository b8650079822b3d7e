#include "hosting/fixed_clock.h"

#include <atomic>
#include <cstdlib>
#include <ctime>

namespace {

constexpr std::int64_t unset = -1;
std::atomic<std::int64_t> fixed_seconds{unset};

}  // namespace

void fixed_clock::set(std::int64_t seconds)
{
    if (fixed_seconds.exchange(seconds) == unset) {
        setenv("TZ", "UTC0", 1);
        tzset();
    }
}

// Takes the C library's place in this process and in the plug-in it loads.
extern "C" std::time_t time(std::time_t* out) noexcept
{
    std::int64_t seconds = fixed_seconds.load();
    if (seconds == unset) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        seconds = now.tv_sec;
    }
    const auto result = static_cast<std::time_t>(seconds);
    if (out != nullptr)
        *out = result;
    return result;
}
