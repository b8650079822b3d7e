#pragma once
// The unit's alarm points: a name and the discrete input that carries it.

#include <cstddef>
#include <cstdint>
#include <iterator>

struct AlarmPoint {
    const char* name;
    std::uint16_t input;  // discrete input address, 0 .. 343
};

constexpr std::size_t alarm_point_count = 166;
extern const AlarmPoint alarm_points[alarm_point_count];
