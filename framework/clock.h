#pragma once
// The device's clocks. Production reads the system clocks; tests replace the
// source to place rounds and queries at chosen seconds.

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>

namespace tundrel_clock {

struct Source {
    boost::posix_time::ptime (*local_now)();  // local time, whole seconds
    std::int64_t (*epoch_now)();              // seconds since the epoch
};

// Local time with one-second resolution.
boost::posix_time::ptime local_now();
// Seconds since the epoch, as time() gives them.
std::int64_t epoch_now();

// Replaces the clocks; a default-constructed Source restores the system ones.
void set_source(Source source);

}  // namespace tundrel_clock
