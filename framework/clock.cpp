/*
 * Hands out local and epoch time through two replaceable function pointers, which start at the
 * system clocks.
 */
#include "framework/clock.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <ctime>

namespace tundrel_clock {
namespace {

boost::posix_time::ptime system_local_now()
{
    return boost::posix_time::second_clock::local_time();
}

std::int64_t system_epoch_now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::atomic<boost::posix_time::ptime (*)()> local_source{&system_local_now};
std::atomic<std::int64_t (*)()> epoch_source{&system_epoch_now};

}  // namespace

boost::posix_time::ptime local_now() { return local_source.load()(); }

std::int64_t epoch_now() { return epoch_source.load()(); }

void set_source(Source source)
{
    // Each null member falls back on its own, so a test can replace one clock and keep the
    // system's other. The pointers are never null, which lets the readers call them unchecked.
    local_source = source.local_now ? source.local_now : &system_local_now;
    epoch_source = source.epoch_now ? source.epoch_now : &system_epoch_now;
}

}  // namespace tundrel_clock
