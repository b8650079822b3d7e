#pragma once
// Misbehaviour of a simulated unit on purpose: which requests it answers
// wrongly, and how. misbehaviour_kinds is the one list of the kinds: the
// tool's options, their help and the site file's keys are made from it.

#include "sim/unit_map.h"

#include <modbus.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace sim {

struct Misbehaviour {
    enum class Kind {
        drop,       // no answer at all
        exception,  // an exception answer, the parameter its code
        corrupt,    // an answer the master's check rejects: on RTU its CRC, on TCP
                    // its transaction id no longer matches
        delay,      // the right answer, the parameter's milliseconds late
    };
    Kind kind = Kind::drop;

    // The requests it hits, counted from 1 in order of arrival: any that one
    // of these picks.
    std::vector<unsigned> requests;  // these numbers
    unsigned every = 0;              // every Nth request; 0 for none
    double probability = 0;          // each request with this chance, drawn from the plan's seed
    int function = 0;                // requests of this function code; 0 for none ...
    int address = -1;                // ... starting at this address; -1 for any
    double from_s = -1;  // those arriving from this second of the run on ...; -1 for none
    double until_s = std::numeric_limits<double>::infinity();  // ... until this one

    unsigned parameter = 0;  // see Kind
};

struct MisbehaviourKind {
    Misbehaviour::Kind kind;
    const char* name;       // of the option (--drop) and of the site-file key (simulator.drop)
    const char* parameter;  // what comes before the picks ("CODE" in CODE:PICKS); nullptr for none
    unsigned low, high;     // the parameter's range
    const char* help;       // what it does to the picked requests
};

// In the order they win when several pick the same request.
constexpr MisbehaviourKind misbehaviour_kinds[] = {
    {Misbehaviour::Kind::drop, "drop", nullptr, 0, 0, "leave the picked requests unanswered"},
    {Misbehaviour::Kind::exception, "exception", "CODE", 1, 255, "answer them with exception CODE"},
    {Misbehaviour::Kind::corrupt, "corrupt", nullptr, 0, 0,
     "spoil their answers (TCP: transaction id, RTU: CRC)"},
    {Misbehaviour::Kind::delay, "delay", "MS", 0, 60000, "answer them MS milliseconds late"},
};

struct MisbehaviourPlan {
    std::vector<Misbehaviour> misbehaviours;  // the first one that hits a request applies
    std::uint32_t seed = 1;
};

// Finds the misbehaviour, if any, for each request as it arrives.
class MisbehaviourPicker {
public:
    explicit MisbehaviourPicker(MisbehaviourPlan plan);
    // The misbehaviour for request number `number` (counted from 1, given in
    // order) arriving `elapsed_s` seconds into the run, or nullptr.
    const Misbehaviour* pick(unsigned number, const RequestHead& head, double elapsed_s = 0);

private:
    bool hits(const Misbehaviour& misbehaviour, unsigned number, const RequestHead& head,
              double elapsed_s);

    MisbehaviourPlan plan_;
    std::mt19937 random_;
};

}  // namespace sim
