#pragma once
// When a unit on a shared line is due, and whether it is served or only
// probed. A unit's rounds start at fixed steps of its interval; one that
// could not start before its next step lost that round (the line is
// over-subscribed) and goes on at the step it is in, never catching up in a
// burst; unless its own exchanges took the whole interval: then the unit is
// slower than its interval, and the steps lost are its own, not the line's.
// Neither are steps lost to failed rounds, its own or the line's time in
// others' (their time-outs). A line that was down and is back starts every
// unit afresh. A unit that has never answered is probed from its first
// failure on, at its interval. A unit that failed `unreachable_after` rounds
// in a row is unreachable: it then gets one attempt (its first exchange, its
// own time-out) after waits that double from its interval (at least 1 s) up
// to longest_probe_wait, until it answers.

#include "options/defaults.h"

#include <chrono>

class UnitSchedule {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds shortest_probe_wait = ::shortest_probe_wait;
    static constexpr std::chrono::seconds longest_probe_wait = ::longest_probe_wait;

    enum class Change {
        none,
        unreachable,  // the round just ended was the last failure allowed
        reachable,    // the first complete round of an unreachable unit
    };

    UnitSchedule(Clock::duration interval, int unreachable_after, Clock::time_point start);

    Clock::time_point due() const { return due_; }
    bool unreachable() const { return unreachable_; }
    // Its rounds are probes: it is unreachable, or has failed without ever
    // having answered.
    bool probed() const { return unreachable_ || (!answered_ && failed_in_row_ > 0); }
    // It answered its last round: its next is unlikely to cost a time-out.
    bool answering() const { return answered_ && failed_in_row_ == 0; }
    int unreachable_after() const { return unreachable_after_; }

    // Takes in a round that started at its due time or later and ended at
    // now, after own time in its own exchanges, while the line spent
    // `others_failing` of the time since it was due in other units' failed
    // rounds; sets the next due time.
    Change round_done(bool complete, Clock::time_point now, Clock::duration own = Clock::duration::zero(),
                      Clock::duration others_failing = Clock::duration::zero());
    // The line is back after an outage: due at once, its steps from now,
    // nothing counted lost for the time the line was down. An unreachable
    // unit keeps its probe's wait.
    void restart(Clock::time_point now);
    // Rounds lost since the start because the line was busy at their step.
    long long missed() const { return missed_; }
    // Rounds lost since the start because the unit's own rounds take longer
    // than its interval.
    long long overrun() const { return overrun_; }

private:
    Clock::duration interval_;
    int unreachable_after_;
    Clock::time_point due_;
    int failed_in_row_ = 0;
    bool answered_ = false;
    bool unreachable_ = false;
    Clock::duration probe_wait_{0};
    long long missed_ = 0;
    long long overrun_ = 0;
};
