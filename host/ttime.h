#pragma once
// Time stamp form the host stores with every data block.

#include <array>
#include <boost/date_time/posix_time/ptime.hpp>

// Year (16-bit little-endian), month, day, hour, minute, second.
using ttime_t = std::array<unsigned char, 7>;

ttime_t get_ttime(const boost::posix_time::ptime& t);
