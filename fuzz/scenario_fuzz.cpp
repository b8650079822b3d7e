// Arbitrary scenario files for the simulated unit, played against its state.
#include "sim/running_unit.h"
#include "sim/scenario.h"

#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    sim::Scenario scenario;
    try {
        scenario = sim::Scenario::parse(std::string(reinterpret_cast<const char*>(data), size),
                                        "fuzz.yaml");
    } catch (const std::runtime_error&) {
        return 0;
    }
    sim::UnitState state;
    sim::load_running_unit(state);
    // No real time passes: elapsed jumps to the moment run_due returned. The loop stops when
    // nothing further is due or that moment reaches 1e9.
    for (double elapsed = 0; elapsed < 1e9;) {
        const std::optional<double> next = scenario.run_due(elapsed, state);
        if (!next)
            break;
        elapsed = *next;
    }
    return 0;
}
