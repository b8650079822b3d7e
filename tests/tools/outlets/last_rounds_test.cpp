// Each unit's last complete round, as the outlets that answer from it see it:
// handed out only while it can stand for the unit now.
#include "outlets/last_rounds.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

using Clock = LastRounds::Clock;

TEST(LastRounds,
     an_image_stands_for_its_unit_only_while_it_is_reachable_its_line_up_and_the_round_recent)
{
    const UnitRef a{"a", 1, "tcp 127.0.0.1:502"};
    const UnitRef b{"b", 2, "rtu /dev/ttyS1"};
    const auto round_of = [](const UnitRef& unit, const Exchanges& exchanges, const char* image) {
        return RoundView{unit,    1,  exchanges,
                         nullptr, {}, std::make_shared<const std::string>(image)};
    };
    Exchanges complete;
    complete.performed = 10;
    Exchanges stopped = complete;
    stopped.stopped = true;
    constexpr std::chrono::seconds max_age(30);

    const struct {
        const char* what;
        void (*change)(LastRounds&, const UnitRef&);
        Clock::duration later;  // when it is asked for
        const char* current;    // null: none
    } cases[] = {
        {"as kept", [](LastRounds&, const UnitRef&) {}, {}, "first"},
        {"within its age", [](LastRounds&, const UnitRef&) {}, max_age - std::chrono::seconds(1),
         "first"},
        {"too old", [](LastRounds&, const UnitRef&) {}, max_age + std::chrono::seconds(1), nullptr},
        {"unreachable",
         [](LastRounds& rounds, const UnitRef& unit) { rounds.unit_changed(unit, false); },
         {},
         nullptr},
        {"its line down",
         [](LastRounds& rounds, const UnitRef& unit) { rounds.line_changed(unit.line, false); },
         {},
         nullptr},
        {"another line down",
         [](LastRounds& rounds, const UnitRef&) { rounds.line_changed("rtu /dev/ttyS1", false); },
         {},
         "first"},
        {"back",
         [](LastRounds& rounds, const UnitRef& unit) {
             rounds.unit_changed(unit, false);
             rounds.unit_changed(unit, true);
         },
         {},
         "first"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LastRounds rounds({a, b});
        EXPECT_EQ(rounds.current("a", max_age), nullptr);  // no round yet
        rounds.round_done(round_of(a, complete, "first"));
        // An unfinished round leaves the last complete one as it was.
        rounds.round_done(round_of(a, stopped, "unfinished"));
        const Clock::time_point kept = Clock::now();
        c.change(rounds, a);
        const std::shared_ptr<const std::string> current =
            rounds.current("a", max_age, kept + c.later);
        EXPECT_EQ(current ? *current : "none", c.current ? c.current : "none");
        EXPECT_EQ(rounds.current("b", max_age), nullptr);  // never polled
        EXPECT_EQ(rounds.current("c", max_age), nullptr);  // no such unit
    }
}

}  // namespace
