/*
 * Keeps one unit's due time on a fixed grid of intervals and decides when the unit turns
 * unreachable or reachable again. round_done is called once after each round and moves due_; the
 * failure count, the probe wait and the lost-step counters carry over from call to call. restart
 * replaces the grid's origin after an outage.
 */
#include "bus/unit_schedule.h"

#include <algorithm>

UnitSchedule::UnitSchedule(Clock::duration interval, int unreachable_after, Clock::time_point start)
    : interval_(interval), unreachable_after_(unreachable_after), due_(start)
{
}

UnitSchedule::Change UnitSchedule::round_done(bool complete, Clock::time_point now, Clock::duration own,
                                              Clock::duration others_failing)
{
    Change change = Change::none;
    if (complete) {
        answered_ = true;
        failed_in_row_ = 0;
        if (unreachable_) {
            unreachable_ = false;
            change = Change::reachable;
            due_ = now;  // its steps start again from this round's end
        }
    } else if (!unreachable_ && ++failed_in_row_ >= unreachable_after_) {
        // With unreachable_after_ at 3 the third failure in a row lands here. At an interval of 10
        // s the probes then wait 10 s, 20 s and so on, up to the cap.
        unreachable_ = true;
        change = Change::unreachable;
        probe_wait_ = std::max<Clock::duration>(interval_, shortest_probe_wait);
    }
    if (unreachable_) {
        due_ = now + probe_wait_;
        probe_wait_ = std::min<Clock::duration>(2 * probe_wait_, longest_probe_wait);
        return change;
    }
    // Back-to-back rounds have no steps to lose, and the divisions below need an interval above
    // zero.
    if (interval_ == Clock::duration::zero()) {
        due_ = now;
        return change;
    }
    due_ += interval_;
    if (now >= due_ + interval_) {
        // Steps wholly passed are lost, not made up for in a burst. Those
        // the line's busy time alone would have cost are the line's.
        const auto lost = (now - due_) / interval_;
        // At an interval of 10 s, a round due at 0 that ends at 35 s has due_ at 10 here, so two
        // steps are lost and due_ becomes 30. With 12 s spent on others' failures, busy is 13 s
        // and only one step is the line's.
        const auto busy = now - others_failing - due_;
        const auto lost_to_line = busy >= interval_ ? busy / interval_ : 0;
        due_ += lost * interval_;
        if (!complete)
            return change;
        if (own >= interval_)
            overrun_ += lost;
        else
            missed_ += lost_to_line;
    }
    return change;
}

void UnitSchedule::restart(Clock::time_point now)
{
    due_ = unreachable_ ? std::max(due_, now) : now;
}
