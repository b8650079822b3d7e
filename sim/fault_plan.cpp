#include "sim/fault_plan.h"

#include <algorithm>

namespace sim {

FaultPicker::FaultPicker(FaultPlan plan) : plan_(std::move(plan)), random_(plan_.seed) {}

const Fault* FaultPicker::pick(unsigned number, const RequestHead& head)
{
    const Fault* picked = nullptr;
    // Every fault draws its chance for every request, so that what one fault
    // picks does not depend on the others.
    for (const Fault& fault : plan_.faults)
        if (hits(fault, number, head) && picked == nullptr)
            picked = &fault;
    return picked;
}

bool FaultPicker::hits(const Fault& fault, unsigned number, const RequestHead& head)
{
    const bool by_chance = std::generate_canonical<double, 32>(random_) < fault.probability;
    const bool by_number =
        std::find(fault.requests.begin(), fault.requests.end(), number) != fault.requests.end();
    const bool by_rate = fault.every != 0 && number % fault.every == 0;
    const bool by_target = fault.function != 0 && fault.function == head.function &&
                           (fault.address < 0 || fault.address == head.address);
    return by_chance || by_number || by_rate || by_target;
}

}  // namespace sim
