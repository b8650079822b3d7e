#pragma once
// A clock for replays that the plug-in reads as the time of day: the plug-in
// asks the C library's time(), and this program defines time() itself and
// exports it, so the plug-in's calls land here.

#include <cstdint>

namespace fixed_clock {

// From now on, time() gives these seconds since the epoch and local time is
// UTC. Until the first call, time() tells the real time.
void set(std::int64_t seconds);

}  // namespace fixed_clock
