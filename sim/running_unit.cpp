/*
 * Holds the simulated unit's starting values as one constant table and drives a UnitState from it.
 * load_running_unit writes each row's value to its addresses; UnitMotion::step then moves the
 * wander and count rows one tick at a time. The present values live in the state alone: step reads
 * each one back, while the table supplies the bounds and increments. Loading therefore has to come
 * first, and every unit needs a state and a UnitMotion of its own.
 */
#include "sim/running_unit.h"

#include <algorithm>

namespace sim {

namespace {

constexpr Table coil = Table::coil;
constexpr Table input = Table::discrete_input;
constexpr Table holding = Table::holding_register;
constexpr Table measured = Table::input_register;
constexpr Drift none = Drift::none;
constexpr Drift wander = Drift::wander;
constexpr Drift count = Drift::count;

// Temperatures and humidities in tenths, pressures in tenths of a bar,
// frequencies in hundredths, run times in half hours, meter pairs high word
// first.
const std::vector<UnitValue> rows = {
    // Outputs: unit on, indoor fan, both compressors with their valves and inverter fans.
    {coil, 14, 1, 1, none, 0},
    {coil, 336, 1, 1, none, 0},
    {coil, 592, 2, 1, none, 0},
    {coil, 595, 1, 1, none, 0},
    {coil, 608, 2, 1, none, 0},
    {coil, 611, 1, 1, none, 0},
    // Inputs: no alarm; both fluorine pumps' low-liquid switches read normal.
    {input, 181, 1, 1, none, 0},
    {input, 197, 1, 1, none, 0},
    // Settings: start delay, supply voltage limits, return-air limits and targets.
    {holding, 3, 1, 30, none, 0},
    {holding, 4, 1, 264, none, 0},
    {holding, 5, 1, 176, none, 0},
    {holding, 6, 1, 320, none, 0},
    {holding, 7, 1, 160, none, 0},
    {holding, 8, 1, 240, none, 0},
    {holding, 11, 1, 800, none, 0},
    {holding, 12, 1, 200, none, 0},
    {holding, 13, 1, 500, none, 0},
    {holding, 27, 1, 20, none, 0},
    {holding, 28, 1, 250, none, 0},
    {holding, 32, 1, 30, none, 0},
    {holding, 33, 1, 150, none, 0},
    // Supply air.
    {holding, 35, 1, 280, none, 0},
    {holding, 36, 1, 120, none, 0},
    {holding, 37, 1, 180, none, 0},
    {holding, 41, 1, 850, none, 0},
    {holding, 42, 1, 300, none, 0},
    // Modes and fans.
    {holding, 67, 1, 10, none, 0},
    {holding, 68, 1, 1500, none, 0},
    {holding, 69, 1, 70, none, 0},
    {holding, 70, 1, 24, none, 0},
    {holding, 75, 1, 50, none, 0},
    {holding, 76, 1, 600, none, 0},
    {holding, 77, 1, 900, none, 0},
    // Compressor timers and control loops.
    {holding, 79, 1, 180, none, 0},
    {holding, 81, 1, 300, none, 0},
    {holding, 82, 1, 180, none, 0},
    {holding, 113, 1, 30, none, 0},
    {holding, 115, 1, 120, none, 0},
    {holding, 116, 1, 10, none, 0},
    {holding, 118, 1, 120, none, 0},
    {holding, 122, 1, 60, none, 0},
    {holding, 130, 1, 300, none, 0},
    {holding, 206, 1, 50, none, 0},
    {holding, 236, 1, 10, none, 0},
    {holding, 237, 1, 20, none, 0},
    {holding, 238, 1, 100, none, 0},
    // Refrigerant pressure limits.
    {holding, 241, 1, 25, none, 0},
    {holding, 242, 1, 70, none, 0},
    {holding, 243, 1, 100, none, 0},
    {holding, 244, 1, 380, none, 0},
    // Group control and remote start.
    {holding, 250, 1, 1, none, 0},
    {holding, 252, 1, 168, none, 0},
    {holding, 254, 1, 1, none, 0},
    {holding, 255, 1, 2, none, 0},
    {holding, 305, 1, 300, none, 0},
    {holding, 306, 1, 220, none, 0},
    {holding, 307, 1, 60, none, 0},
    // Software versions.
    {measured, 1, 1, 123, none, 0},
    {measured, 2, 4, 15, none, 0},
    // Supply voltage, return and supply air, board and outdoor temperatures.
    {measured, 6, 1, 22800, wander, 150},
    {measured, 7, 1, 245, wander, 6},
    {measured, 8, 1, 450, wander, 20},
    {measured, 9, 1, 180, wander, 5},
    {measured, 10, 1, 550, wander, 20},
    {measured, 11, 1, 65, none, 0},
    {measured, 12, 1, 250, none, 0},
    {measured, 13, 1, 305, wander, 10},
    {measured, 14, 1, 320, none, 0},
    {measured, 15, 1, 305, wander, 10},
    {measured, 16, 1, 318, none, 0},
    {measured, 17, 2, 40, none, 0},
    // Filter and air pressure differences, indoor fans.
    {measured, 19, 1, 35, none, 0},
    {measured, 20, 1, 120, none, 0},
    {measured, 21, 1, 35000, count, 1},
    {measured, 22, 1, 1450, wander, 20},
    {measured, 23, 1, 75, none, 0},
    {measured, 25, 1, 820, wander, 15},
    {measured, 27, 1, 1450, wander, 20},
    {measured, 28, 1, 75, none, 0},
    {measured, 30, 1, 815, wander, 15},
    // Outdoor fans; the fluorine pumps stand still in compressor mode.
    {measured, 41, 1, 305, none, 0},
    {measured, 45, 1, 180, wander, 4},
    {measured, 46, 1, 4500, none, 0},
    {measured, 47, 1, 700, none, 0},
    {measured, 48, 1, 350, none, 0},
    {measured, 50, 1, 25, none, 0},
    {measured, 63, 1, 1200, none, 0},
    {measured, 64, 1, 750, none, 0},
    {measured, 65, 1, 380, none, 0},
    {measured, 67, 1, 182, wander, 4},
    {measured, 68, 1, 4500, none, 0},
    {measured, 69, 1, 700, none, 0},
    {measured, 70, 1, 345, none, 0},
    {measured, 72, 1, 25, none, 0},
    {measured, 85, 1, 1180, none, 0},
    {measured, 86, 1, 745, none, 0},
    {measured, 87, 1, 378, none, 0},
    // Compressor circuit 1.
    {measured, 89, 1, 120, none, 0},
    {measured, 90, 1, 118, none, 0},
    {measured, 91, 1, 780, wander, 10},
    {measured, 92, 1, 95, wander, 3},
    {measured, 93, 1, 180, wander, 4},
    {measured, 94, 1, 85, none, 0},
    {measured, 95, 1, 60, none, 0},
    {measured, 96, 1, 480, none, 0},
    {measured, 97, 1, 60, none, 0},
    {measured, 98, 1, 58, none, 0},
    {measured, 99, 1, 300, none, 0},
    {measured, 100, 1, 4800, wander, 50},
    {measured, 101, 1, 540, none, 0},
    {measured, 104, 1, 85, none, 0},
    {measured, 105, 1, 520, none, 0},
    {measured, 110, 1, 28000, count, 1},
    {measured, 111, 1, 240, none, 0},
    {measured, 112, 1, 236, none, 0},
    {measured, 115, 1, 30000, count, 1},
    {measured, 116, 1, 29800, count, 1},
    // Compressor circuit 2.
    {measured, 119, 1, 122, none, 0},
    {measured, 120, 1, 119, none, 0},
    {measured, 121, 1, 775, wander, 10},
    {measured, 122, 1, 96, wander, 3},
    {measured, 123, 1, 182, wander, 4},
    {measured, 124, 1, 86, none, 0},
    {measured, 125, 1, 61, none, 0},
    {measured, 126, 1, 482, none, 0},
    {measured, 127, 1, 61, none, 0},
    {measured, 128, 1, 59, none, 0},
    {measured, 129, 1, 298, none, 0},
    {measured, 130, 1, 4750, wander, 50},
    {measured, 131, 1, 538, none, 0},
    {measured, 134, 1, 84, none, 0},
    {measured, 135, 1, 515, none, 0},
    {measured, 140, 1, 27500, count, 1},
    {measured, 141, 1, 238, none, 0},
    {measured, 142, 1, 235, none, 0},
    // Humidifier and heaters idle; cooling demand.
    {measured, 145, 1, 900, none, 0},
    {measured, 148, 3, 150, none, 0},
    {measured, 154, 1, 65, none, 0},
    // ATS on source 1 with both sources healthy.
    {measured, 168, 1, 1, none, 0},
    {measured, 170, 6, 380, none, 0},
    {measured, 177, 2, 1, none, 0},
    // Energy meter: 123456.78 kWh, 220.5 V and 12.5 A on each phase, 8.2 kW.
    {measured, 181, 1, 188, none, 0},
    {measured, 182, 1, 24910, none, 0},
    {measured, 183, 1, 33, none, 0},
    {measured, 184, 1, 42312, none, 0},
    {measured, 185, 1, 33, none, 0},
    {measured, 186, 1, 42312, none, 0},
    {measured, 187, 1, 33, none, 0},
    {measured, 188, 1, 42312, none, 0},
    {measured, 189, 1, 1, none, 0},
    {measured, 190, 1, 59464, none, 0},
    {measured, 191, 1, 1, none, 0},
    {measured, 192, 1, 59464, none, 0},
    {measured, 193, 1, 1, none, 0},
    {measured, 194, 1, 59464, none, 0},
    {measured, 195, 1, 1, none, 0},
    {measured, 196, 1, 16464, none, 0},
    // The fan array and the group.
    {measured, 328, 24, 1450, wander, 20},
    {measured, 649, 1, 4, none, 0},
    {measured, 650, 1, 1, none, 0},
};

}  // namespace

// Hands out the table itself, not a copy; the reference stays good for the rest of the run. The
// vector is built during static initialisation, so static initialisers in other files must not
// rely on it.
const std::vector<UnitValue>& running_unit() { return rows; }

// Writes through drift rather than set, so that the values stay the unit's own and later ticks can
// still move them. A scenario's actions use set, which holds a value; they have to run after this,
// as they do when the simulator loads the state while constructing the unit.
void load_running_unit(UnitState& state)
{
    // A row covers first up to, but not including, first + count: {coil, 592, 2, ...} fills 592
    // and 593, and {measured, 328, 24, ...} fills 328 to 351. The address is an unsigned and not a
    // 16-bit number, so that even a row ending at 65535 would let the loop finish.
    for (const UnitValue& row : rows)
        for (unsigned address = row.first; address < row.first + row.count; ++address)
            state.drift(row.table, address, row.value);
}

// The generator is seeded here once and runs on from tick to tick; seeding it again would repeat
// the walk's steps from the beginning.
UnitMotion::UnitMotion(std::uint32_t seed) : random_(seed) {}

// Takes one random number for each wandering address, in table order, whether or not the state
// accepts the new value. A held address therefore does not shift the steps of the others. Adding a
// wander row, or widening one, does change the walks that a given seed produces for the rows after
// it.
void UnitMotion::step(UnitState& state)
{
    for (const UnitValue& row : rows) {
        if (row.drift == Drift::none)
            continue;
        for (unsigned address = row.first; address < row.first + row.count; ++address) {
            // The walk goes on from what the state holds now, not from the row's starting value.
            // It is an int so that the sums below can pass either end of the 16-bit range before
            // they are limited or wrapped.
            const int now = state.get(row.table, address);
            switch (row.drift) {
            // Not reached, as these rows were skipped above; it lets the switch name every Drift.
            case Drift::none:
                break;
            case Drift::wander: {
                // The remainder 0, 1 or 2 becomes -1, 0 or 1. The cast has to come before the
                // subtraction: the generator's result is unsigned, and 0 - 1 would wrap to a huge
                // number.
                const int step = static_cast<int>(random_() % 3) - 1;
                // The bounds are cut to what a register can hold, since a row whose span exceeds
                // its value would otherwise allow negative numbers, which the cast below turns
                // into large ones.
                const int low = std::max(0, row.value - row.span);
                const int high = std::min<int>(UINT16_MAX, row.value + row.span);
                // At a bound, a step outwards leaves the value where it is: 251 + 1 is clamped to
                // 251 when the row is 245 with span 6. A value found outside the bounds goes to
                // the nearer one in a single tick.
                state.drift(row.table, address,
                            static_cast<std::uint16_t>(std::clamp(now + step, low, high)));
                break;
            }
            case Drift::count:
                // Here the row's value matters only as the start. The cast wraps the counter as a
                // 16-bit register does: one that starts at 35000 and grows by 1 reaches 65535
                // after 30535 ticks and is 0 on the next.
                state.drift(row.table, address, static_cast<std::uint16_t>(now + row.span));
                break;
            }
        }
    }
}

}  // namespace sim
