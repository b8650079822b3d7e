// A unit's schedule on a shared line, on a clock the test moves: rounds at
// fixed steps, steps wholly passed lost rather than made up for (counted the
// line's only when its busy time lost them), a unit that never answered
// probed from its first failure, and an unreachable unit probed after waits
// that double up to a bound.
#include "bus/unit_schedule.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = UnitSchedule::Clock;

const Clock::time_point start{seconds(1000)};

TEST(UnitSchedule, rounds_keep_their_steps_and_a_step_wholly_passed_is_lost)
{
    const struct {
        milliseconds ended;  // the first round's end, from the start
        milliseconds others_failing;  // the line's time in others' failed rounds meanwhile
        bool complete;
        milliseconds next_due;
        long long missed;
    } cases[] = {
        {milliseconds(100), milliseconds(0), true, milliseconds(5000), 0},    // on time
        {milliseconds(7000), milliseconds(0), true, milliseconds(5000), 0},   // late into its next step: starts at once
        {milliseconds(10000), milliseconds(0), true, milliseconds(10000), 1}, // the next step wholly passed
        {milliseconds(23000), milliseconds(0), true, milliseconds(20000), 3},
        // Steps the line spent in others' time-outs are lost, but not to a
        // busy line; nor are those of the unit's own failure.
        {milliseconds(10000), milliseconds(1000), true, milliseconds(10000), 0},
        {milliseconds(23000), milliseconds(4000), true, milliseconds(20000), 2},
        {milliseconds(23000), milliseconds(0), false, milliseconds(20000), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ended.count());
        UnitSchedule schedule(seconds(5), 3, start);
        EXPECT_EQ(schedule.round_done(c.complete, start + c.ended, milliseconds(1400), c.others_failing),
                  UnitSchedule::Change::none);
        EXPECT_EQ(schedule.due(), start + c.next_due);
        EXPECT_EQ(schedule.missed(), c.missed);
    }
    // Steps lost to a round whose own exchanges took the whole interval are
    // the unit's, not the line's.
    UnitSchedule slow(seconds(5), 3, start);
    slow.round_done(true, start + seconds(12), seconds(11));
    EXPECT_EQ(slow.due(), start + seconds(10));
    EXPECT_EQ(slow.missed(), 0);
    EXPECT_EQ(slow.overrun(), 1);
    // A line back after an outage: due at once, its steps from there, the
    // time it was down lost to nobody.
    UnitSchedule outage(seconds(5), 3, start);
    outage.restart(start + seconds(42));
    EXPECT_EQ(outage.due(), start + seconds(42));
    outage.round_done(true, start + seconds(42) + milliseconds(100));
    EXPECT_EQ(outage.due(), start + seconds(47));
    EXPECT_EQ(outage.missed(), 0);
    UnitSchedule back_to_back(seconds(0), 3, start);
    back_to_back.round_done(true, start + milliseconds(40));
    EXPECT_EQ(back_to_back.due(), start + milliseconds(40));
    EXPECT_EQ(back_to_back.missed(), 0);
}

TEST(UnitSchedule, a_unit_failing_its_rounds_is_probed_with_growing_waits_until_it_answers)
{
    UnitSchedule schedule(milliseconds(2000), 3, start);
    Clock::time_point now = start;
    const auto fail = [&] {
        now = schedule.due() + milliseconds(500);  // one time-out
        return schedule.round_done(false, now);
    };
    // Not known to answer before its first answer; a unit that never
    // answered is probed from its first failure, at its interval.
    EXPECT_FALSE(schedule.answering());
    EXPECT_FALSE(schedule.probed());
    EXPECT_EQ(fail(), UnitSchedule::Change::none);
    EXPECT_TRUE(schedule.probed());
    EXPECT_FALSE(schedule.unreachable());
    EXPECT_EQ(schedule.due(), start + seconds(2));
    // A good round between failures starts the count again; one that
    // answered once is no longer probed before it is unreachable.
    schedule.round_done(true, now = schedule.due());
    EXPECT_TRUE(schedule.answering());
    EXPECT_FALSE(schedule.probed());
    EXPECT_EQ(fail(), UnitSchedule::Change::none);
    EXPECT_FALSE(schedule.answering());
    EXPECT_FALSE(schedule.probed());
    EXPECT_EQ(fail(), UnitSchedule::Change::none);
    EXPECT_FALSE(schedule.unreachable());
    EXPECT_EQ(fail(), UnitSchedule::Change::unreachable);
    EXPECT_TRUE(schedule.unreachable());
    EXPECT_TRUE(schedule.probed());
    // Probes after 2, 4, 8, ... s from each failed probe, at most a minute apart.
    seconds wait(2);
    for (int probe = 0; probe < 8; ++probe) {
        EXPECT_EQ(schedule.due(), now + wait) << probe;
        EXPECT_EQ(fail(), UnitSchedule::Change::none);
        wait = std::min<seconds>(2 * wait, UnitSchedule::longest_probe_wait);
    }
    EXPECT_EQ(schedule.missed(), 0);
    // Its first answer, a whole round: back at its interval from there, said once.
    now = schedule.due() + milliseconds(40);
    EXPECT_EQ(schedule.round_done(true, now), UnitSchedule::Change::reachable);
    EXPECT_FALSE(schedule.unreachable());
    EXPECT_EQ(schedule.due(), now + seconds(2));
    EXPECT_EQ(schedule.round_done(true, now + seconds(2) + milliseconds(40)), UnitSchedule::Change::none);
    EXPECT_EQ(schedule.due(), now + seconds(4));
}

}  // namespace
