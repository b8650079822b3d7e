#pragma once
// Misbehaviour of the simulated unit on purpose: which requests it answers
// wrongly, and how.

#include "sim/unit_map.h"

#include <modbus.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

namespace sim {

struct Fault {
    enum class Kind {
        drop,       // no answer at all
        exception,  // an exception answer with exception_code
        corrupt,    // an answer the master's check rejects: on RTU its CRC, on TCP
                    // its transaction id no longer matches
        delay,      // the right answer, delay late
    };
    Kind kind = Kind::drop;

    // The requests it hits, counted from 1 in order of arrival: any that one
    // of these picks.
    std::vector<unsigned> requests;  // these numbers
    unsigned every = 0;              // every Nth request; 0 for none
    double probability = 0;          // each request with this chance, drawn from the plan's seed
    int function = 0;                // requests of this function code; 0 for none ...
    int address = -1;                // ... starting at this address; -1 for any

    std::uint8_t exception_code = MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE;
    std::chrono::milliseconds delay{0};
};

struct FaultPlan {
    std::vector<Fault> faults;  // the first one that hits a request applies
    std::uint32_t seed = 1;
};

// Finds the fault, if any, for each request as it arrives.
class FaultPicker {
public:
    explicit FaultPicker(FaultPlan plan);
    // The fault for request number `number` (counted from 1, given in order),
    // or nullptr.
    const Fault* pick(unsigned number, const RequestHead& head);

private:
    bool hits(const Fault& fault, unsigned number, const RequestHead& head);

    FaultPlan plan_;
    std::mt19937 random_;
};

}  // namespace sim
