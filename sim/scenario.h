#pragma once
// Timed changes of the simulated unit's values, read from YAML. A scenario is
// a list of actions, each a mapping of:
//   at      seconds since the simulator started (fractions allowed, 0 or more)
//   one of  coil, discrete_input, holding_register, input_register: the address
//   value   the new value: 0 or 1 for a bit, 0 to 65535 for a register
// For example:
//
//     - {at: 0, input_register: 7, value: 300}    # return air at 30.0 from the start
//     - {at: 0, coil: 14, value: 0}               # the unit switched off
//     - {at: 5, holding_register: 8, value: 230}  # set-point down to 23.0
//     - {at: 10, discrete_input: 1, value: 1}     # an alarm comes ...
//     - {at: 30, discrete_input: 1, value: 0}     # ... and goes
//
// Actions run in time order, those of the same time in file order. A value an
// action sets stays: the unit's own drift no longer moves it.

#include "sim/unit_state.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct ScenarioAction {
    double at;
    Table table;
    unsigned address;
    std::uint16_t value;
};

class Scenario {
public:
    Scenario() = default;
    explicit Scenario(std::vector<ScenarioAction> actions);

    // Both throw std::runtime_error naming the source, the action (counted
    // from 1) and what is wrong with it.
    static Scenario load(const std::string& path);
    static Scenario parse(const std::string& yaml, const std::string& source);

    // In the order they run.
    const std::vector<ScenarioAction>& actions() const { return actions_; }

    // Runs the actions due by `elapsed` seconds that have not run yet; returns
    // the time of the next one, or nothing when none is left.
    std::optional<double> run_due(double elapsed, UnitState& state);

private:
    std::vector<ScenarioAction> actions_;
    std::size_t next_ = 0;
};

}  // namespace sim
