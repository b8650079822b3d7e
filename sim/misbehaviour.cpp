/*
 * Decides which entry of the plan, if any, applies to an arriving request. pick puts each entry to
 * hits in plan order and keeps the first match; one of five conditions is enough for a hit. Only
 * the generator, seeded once from the plan, changes between calls.
 */
#include "sim/misbehaviour.h"

#include <algorithm>

namespace sim {

// The seed is read from plan_, not from the moved-from argument; plan_ is declared first and so is
// ready.
MisbehaviourPicker::MisbehaviourPicker(MisbehaviourPlan plan)
    : plan_(std::move(plan)), random_(plan_.seed)
{
}

const Misbehaviour* MisbehaviourPicker::pick(unsigned number, const RequestHead& head,
                                             double elapsed_s)
{
    const Misbehaviour* picked = nullptr;
    // Every one draws its chance for every request, so that what one picks
    // does not depend on the others.
    for (const Misbehaviour& misbehaviour : plan_.misbehaviours)
        if (hits(misbehaviour, number, head, elapsed_s) && picked == nullptr)
            picked = &misbehaviour;
    // Points into plan_, so it is good only until this picker is replaced or destroyed.
    return picked;
}

bool MisbehaviourPicker::hits(const Misbehaviour& misbehaviour, unsigned number,
                              const RequestHead& head, double elapsed_s)
{
    const Misbehaviour& m = misbehaviour;
    // The draw lies in [0, 1): probability 0 never hits and 1 always does.
    const bool by_chance = std::generate_canonical<double, 32>(random_) < m.probability;
    const bool by_number =
        std::find(m.requests.begin(), m.requests.end(), number) != m.requests.end();
    const bool by_rate = m.every != 0 && number % m.every == 0;
    const bool by_target = m.function != 0 && m.function == head.function &&
                           (m.address < 0 || m.address == head.address);
    const bool by_time = m.from_s >= 0 && elapsed_s >= m.from_s && elapsed_s < m.until_s;
    return by_chance || by_number || by_rate || by_target || by_time;
}

}  // namespace sim
