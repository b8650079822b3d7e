#pragma once
// A plausible running unit: cooling in compressor mode near its set-points,
// fans running, no alarm. The starting values are rows of data; a few
// measurements wander around theirs and the run-time counters grow.

#include "sim/unit_state.h"

#include <cstdint>
#include <random>
#include <vector>

namespace sim {

enum class Drift : std::uint8_t {
    none,
    wander,  // a random walk of one step per tick, at most span away from value
    count,   // grows by span every tick
};

// count consecutive addresses starting with first, each starting at value.
struct UnitValue {
    Table table;
    std::uint16_t first;
    std::uint16_t count;
    std::uint16_t value;
    Drift drift;
    std::uint16_t span;
};

// The rows, by table and address. Addresses they do not name start at 0.
const std::vector<UnitValue>& running_unit();

// Puts the starting values into the state, as the unit's own (not held).
void load_running_unit(UnitState& state);

// Moves the drifting values one tick on. The same seed gives the same values
// tick after tick.
class UnitMotion {
public:
    explicit UnitMotion(std::uint32_t seed);
    void step(UnitState& state);

private:
    std::mt19937 random_;
};

}  // namespace sim
