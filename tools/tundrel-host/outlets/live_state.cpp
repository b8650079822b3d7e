/*
 * Folds the poll loop's reports into one LiveData record and a set of counters, both behind one
 * mutex. A stopped round leaves no trace, a failed one changes the last outcome and the counters,
 * and a completed one with a snapshot goes on to the alarms and the trend. Line and unit changes
 * share changed(), which restarts state_since and breaks the trend. Readers get copies, so they
 * hold no lock while using them.
 */
#include "outlets/live_state.h"

#include "driver/snapshot_members.h"
#include "hosting/round_outcome.h"

#include <algorithm>
#include <cmath>
#include <limits>

const char* const trend_signals[4] = {snapshot_member::return_air_temperature, snapshot_member::supply_air_temperature,
                                       snapshot_member::return_air_humidity, snapshot_member::supply_air_humidity};

namespace {

constexpr auto trend_span = std::chrono::hours(1);
// At most one point in this span: an hour of rounds back to back stays small.
constexpr auto trend_step = std::chrono::seconds(5);
using snapshot_member::alarm_states;

}  // namespace

void LiveState::round_done(const vocab::RoundView& round)
{
    const vocab::Exchanges& done = round.exchanges;
    if (!done.complete() && !done.failed)
        return;  // stopped, or nothing asked: no outcome to count

    std::lock_guard<std::mutex> lock(mutex_);
    data_.last_round = round_outcome(round.round, round.exchanges);
    counters_.count(done);
    if (done.failed)
        return;
    if (!round.snapshot || !round.snapshot->isObject())
        return;
    const Json::Value& snapshot = *round.snapshot;
    data_.snapshot = round.snapshot;
    data_.snapshot_time = round.finished;

    const Json::Value& alarms = snapshot[alarm_states];
    // emplace leaves an existing entry alone, so an alarm that stays active keeps the time of the
    // round that first showed it; one that clears and returns gets a new time.
    for (const std::string& name : alarms.getMemberNames()) {
        if (alarms[name].asBool())
            data_.active_since.emplace(name, round.finished);
        else
            data_.active_since.erase(name);
    }

    // With a point at 10:00:00, a round ending at 10:00:03 is left out and one at 10:00:05 is
    // kept. After a gap the next reading goes in at once.
    if (!data_.trend.empty() && !data_.trend.back().gap && round.finished < data_.trend.back().time + trend_step)
        return;
    TrendPoint point{round.finished, {}, false};
    for (std::size_t i = 0; i < point.values.size(); ++i) {
        const Json::Value& value = snapshot[trend_signals[i]];
        point.values[i] = value.isNumeric() ? value.asDouble() : std::numeric_limits<double>::quiet_NaN();
    }
    data_.trend.push_back(point);
    // The point just added has the time round.finished, so the loop stops there at the latest and
    // front() has an element to read.
    while (data_.trend.front().time + trend_span < round.finished)
        data_.trend.pop_front();
}

void LiveState::line_changed(const std::string&, bool up)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty line_up equals neither true nor false, so the first report counts as a change.
    if (data_.line_up == up)
        return;
    data_.line_up = up;
    changed(up);
}

void LiveState::unit_changed(const vocab::UnitRef&, bool reachable)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (data_.reachable == reachable)
        return;
    data_.reachable = reachable;
    changed(reachable);
}

void LiveState::changed(bool answering)
{
    const auto now = std::chrono::system_clock::now();
    data_.state_since = now;
    // The plot does not join the readings across the time it had none.
    if (!answering && !data_.trend.empty() && !data_.trend.back().gap) {
        TrendPoint gap{now, {}, true};
        gap.values.fill(std::numeric_limits<double>::quiet_NaN());
        data_.trend.push_back(gap);
    }
}

LiveData LiveState::view() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
}

RoundCounters LiveState::counters() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return counters_;
}
