/*
 * Keeps one entry per unit with its newest image and two flags, reachable and line_up, which the
 * observer calls update under one mutex. current() weighs image, flags and age together, so an
 * image held back by a flag is kept and may be given out again once the flag is restored.
 */
#include "outlets/last_rounds.h"

#include <algorithm>

LastRounds::LastRounds(std::vector<vocab::UnitRef> units)
{
    for (vocab::UnitRef& unit : units)
        kept_.push_back({std::move(unit), nullptr, {}, true, true});
}

// Callers hold mutex_. The pointer stays good because kept_ does not grow after construction; an
// unknown name gives null, which the callers ignore or answer with null.
LastRounds::Kept* LastRounds::find(const std::string& unit)
{
    const auto found = std::find_if(kept_.begin(), kept_.end(),
                                    [&](const Kept& kept) { return kept.unit.name == unit; });
    return found == kept_.end() ? nullptr : &*found;
}

void LastRounds::round_done(const vocab::RoundView& round)
{
    if (!round.exchanges.complete() || !round.image)
        return;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (Kept* kept = find(round.unit.name)) {
        kept->image = round.image;
        kept->completed = Clock::now();
        // A complete round is an answer, whatever the schedule says next.
        kept->reachable = true;
        kept->line_up = true;
    }
}

void LastRounds::unit_changed(const vocab::UnitRef& unit, bool reachable)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (Kept* kept = find(unit.name))
        kept->reachable = reachable;
}

void LastRounds::line_changed(const std::string& line, bool up)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    for (Kept& kept : kept_)
        if (kept.unit.line == line)
            kept.line_up = up;
}

std::shared_ptr<const std::string>
LastRounds::current(const std::string& unit, Clock::duration max_age, Clock::time_point now) const
{
    // An age of exactly max_age still passes. The shared_ptr returned keeps its image alive after
    // a later round replaces it here.
    const std::lock_guard<std::mutex> lock(mutex_);
    const Kept* kept = const_cast<LastRounds*>(this)->find(unit);
    if (kept == nullptr || !kept->image || !kept->reachable || !kept->line_up ||
        now - kept->completed > max_age)
        return nullptr;
    return kept->image;
}
