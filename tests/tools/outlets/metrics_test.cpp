// The Prometheus text /metrics gives for a known state of a site, to the byte:
// dashboards and alert rules match these names, labels and numbers.
#include "tools/tundrel-host/outlets/metrics.h"
#include "tools/tundrel-host/outlets/signal_catalog.h"

#include "driver/snapshot_members.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Both units and the single line view use this same string, so every expected label set below
// carries the same line value.
const char* const line = "rtu /dev/ttyS1";

// Returns two contrasting units in the order the text must list them: a has figures set by hand, b
// is left at its defaults. Each call builds a new vector, so the second test can add a snapshot to
// its copy without touching the first.
std::vector<UnitView> two_units()
{
    UnitView a{{"a", 1, line}, {}, {}};
    // Two completed rounds and one failed one make the 3 in rounds, and the buckets also add up to
    // 3. Keep the three in step when changing any of them.
    a.counters.completed = 2;
    // The key is the block number and the reason, which become the block and reason labels. Unit b
    // leaves this map empty and so gets no row in the failed family, not a row with 0.
    a.counters.failed[{3, "timeout"}] = 1;
    // These are counts per bucket, while the expected rows are cumulative: 1, then 1+0=1, then
    // 1+0+2=3, and 3 from there on. The eight entries pair with the eight finite bounds from 0.05
    // to 10.
    a.counters.duration_buckets = {1, 0, 2, 0, 0, 0, 0, 0};
    a.counters.rounds = 3;
    // 0.375 is exact in binary, so the expected text does not hang on rounding.
    a.counters.duration_sum_s = 0.375;
    // Unit b leaves this unset, and the expected tundrel_line_up family then has a row for a only:
    // an untried line is left out, not shown as 0.
    a.data.line_up = true;
    // Given in milliseconds and shown in seconds: 1700000000500 / 1000 = 1700000000.5. The half
    // second catches both a cut to whole seconds and a number printed with too few digits.
    a.data.snapshot_time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000500));
    // The second: nothing counted yet, its line untried, a quote in its name.
    UnitView b{{"b\"2", 2, line}, {}, {}};
    return {a, b};
}

// The figures are given as raw totals, so the test can see which ones are passed through and which
// are worked out while rendering. Missed rounds are left unset and must still give a row with 0.
std::vector<LineView> one_line()
{
    LineView view{line, true, {}};
    view.figures.exchanges = 30;
    view.figures.failed_exchanges = 1;
    // The busy ratio is computed from this and the next figure: 1.5 / 6 = 0.25, again exact in
    // binary.
    view.figures.busy_s = 1.5;
    view.figures.elapsed_s = 6;
    // Keyed by unit name. Only a has an entry, so the slow rounds family has one row and none for
    // b.
    view.figures.slow_rounds["a"] = 1;
    return {view};
}

TEST(metrics, units_and_lines_give_their_families_in_order)
{
    // Both label sets are left without their closing brace, so that a row can either close them at
    // once or first add labels such as le, block or reason.
    const std::string a = "{unit=\"a\",line=\"rtu /dev/ttyS1\"";
    // After C++ unescaping this reads b\"2: the quote in the name must come out with a backslash,
    // or it would end the label value early.
    const std::string b = "{unit=\"b\\\"2\",line=\"rtu /dev/ttyS1\"";
    // Adjacent literals are joined before + is applied, so each stretch between two label sets is
    // one string and needs its own \n at each row end. Each family gives its HELP and TYPE once,
    // then its rows with a before b.
    const std::string expected =
        "# HELP tundrel_rounds_completed_total Polling rounds that read every block.\n"
        "# TYPE tundrel_rounds_completed_total counter\n"
        "tundrel_rounds_completed_total" + a + "} 2\n"
        "tundrel_rounds_completed_total" + b + "} 0\n"
        "# HELP tundrel_rounds_failed_total Polling rounds that ended at a failed exchange, by block (1 to 10) and "
        "reason.\n"
        "# TYPE tundrel_rounds_failed_total counter\n"
        "tundrel_rounds_failed_total" + a + ",block=\"3\",reason=\"timeout\"} 1\n"
        "# HELP tundrel_round_duration_seconds Time from a round's first request to its end, completed or failed.\n"
        "# TYPE tundrel_round_duration_seconds histogram\n"
        "tundrel_round_duration_seconds_bucket" + a + ",le=\"0.05\"} 1\n"
        "tundrel_round_duration_seconds_bucket" + a + ",le=\"0.1\"} 1\n"
        "tundrel_round_duration_seconds_bucket" + a + ",le=\"0.25\"} 3\n"
        "tundrel_round_duration_seconds_bucket" + a + ",le=\"0.5\"} 3\n"
        "tundrel_round_duration_seconds_bucket" + a + ",le=\"1\"} 3\n"
        "tundrel_round_duration_seconds_bucket" + a + ",le=\"2.5\"} 3\n"
        "tundrel_round_duration_seconds_bucket" + a + ",le=\"5\"} 3\n"
        "tundrel_round_duration_seconds_bucket" + a + ",le=\"10\"} 3\n"
        "tundrel_round_duration_seconds_bucket" + a + ",le=\"+Inf\"} 3\n"
        "tundrel_round_duration_seconds_sum" + a + "} 0.375\n"
        "tundrel_round_duration_seconds_count" + a + "} 3\n"
        "tundrel_round_duration_seconds_bucket" + b + ",le=\"0.05\"} 0\n"
        "tundrel_round_duration_seconds_bucket" + b + ",le=\"0.1\"} 0\n"
        "tundrel_round_duration_seconds_bucket" + b + ",le=\"0.25\"} 0\n"
        "tundrel_round_duration_seconds_bucket" + b + ",le=\"0.5\"} 0\n"
        "tundrel_round_duration_seconds_bucket" + b + ",le=\"1\"} 0\n"
        "tundrel_round_duration_seconds_bucket" + b + ",le=\"2.5\"} 0\n"
        "tundrel_round_duration_seconds_bucket" + b + ",le=\"5\"} 0\n"
        "tundrel_round_duration_seconds_bucket" + b + ",le=\"10\"} 0\n"
        "tundrel_round_duration_seconds_bucket" + b + ",le=\"+Inf\"} 0\n"
        "tundrel_round_duration_seconds_sum" + b + "} 0\n"
        "tundrel_round_duration_seconds_count" + b + "} 0\n"
        "# HELP tundrel_line_up Whether the unit's line is open (1) or not (0).\n"
        "# TYPE tundrel_line_up gauge\n"
        "tundrel_line_up" + a + "} 1\n"
        "# HELP tundrel_unit_up Whether the unit answers its rounds (1), or has not answered one yet or is marked "
        "unreachable (0).\n"
        "# TYPE tundrel_unit_up gauge\n"
        "tundrel_unit_up" + a + "} 1\n"
        "tundrel_unit_up" + b + "} 0\n"
        "# HELP tundrel_last_round_timestamp_seconds When the latest completed round ended, seconds since the epoch; "
        "0 before the first.\n"
        "# TYPE tundrel_last_round_timestamp_seconds gauge\n"
        "tundrel_last_round_timestamp_seconds" + a + "} 1700000000.5\n"
        "tundrel_last_round_timestamp_seconds" + b + "} 0\n"
        "# HELP tundrel_line_exchanges_total Exchanges made on the line, failed ones included.\n"
        "# TYPE tundrel_line_exchanges_total counter\n"
        "tundrel_line_exchanges_total{line=\"rtu /dev/ttyS1\"} 30\n"
        "# HELP tundrel_line_failed_exchanges_total Exchanges on the line that failed.\n"
        "# TYPE tundrel_line_failed_exchanges_total counter\n"
        "tundrel_line_failed_exchanges_total{line=\"rtu /dev/ttyS1\"} 1\n"
        "# HELP tundrel_line_busy_ratio Share of the time since the start the line spent in exchanges.\n"
        "# TYPE tundrel_line_busy_ratio gauge\n"
        "tundrel_line_busy_ratio{line=\"rtu /dev/ttyS1\"} 0.25\n"
        "# HELP tundrel_line_missed_rounds_total Rounds that could not start within their interval because the line "
        "was busy (over-subscribed).\n"
        "# TYPE tundrel_line_missed_rounds_total counter\n"
        "tundrel_line_missed_rounds_total{line=\"rtu /dev/ttyS1\"} 0\n"
        "# HELP tundrel_unit_slow_rounds_total Rounds whose own exchanges took longer than the unit's interval (the "
        "unit is slow, not the line busy).\n"
        "# TYPE tundrel_unit_slow_rounds_total counter\n"
        "tundrel_unit_slow_rounds_total{line=\"rtu /dev/ttyS1\",unit=\"a\"} 1\n";
    // The comparison below stops where the lost writes family begins. Were that heading missing,
    // find would give npos, substr would keep the whole text, and the comparison would fail.
    const std::string text = render_metrics(two_units(), one_line());
    // The lost writes that follow are the process's own, counted by other tests too.
    EXPECT_EQ(text.substr(0, text.find("# HELP tundrel_writes_lost_total")), expected);
    // Neither unit has a snapshot here, yet the alarm family must still announce itself. The
    // leading \n checks that the heading starts a row of its own.
    EXPECT_NE(text.find("\n# HELP tundrel_alarm_active Whether the alarm point is active (1) or not (0).\n"
                        "# TYPE tundrel_alarm_active gauge\n"),
              std::string::npos)
        << text;
}

TEST(metrics, alarm_points_follow_the_lost_writes_for_units_with_a_snapshot)
{
    // The first and last entries cover both ends of the catalog, and taking them from it keeps the
    // test free of fixed alarm names. They must be two different alarms, since the second state
    // would otherwise overwrite the first.
    const CatalogAlarm& first = SignalCatalog::instance().alarms().front();
    const CatalogAlarm& last = SignalCatalog::instance().alarms().back();
    auto snapshot = std::make_shared<Json::Value>(Json::objectValue);
    (*snapshot)[snapshot_member::alarm_states][first.name] = true;
    (*snapshot)[snapshot_member::alarm_states][last.name] = false;
    std::vector<UnitView> units = two_units();
    // Only a gets a snapshot; b stays without one and must give no alarm rows.
    units[0].data.snapshot = snapshot;

    const std::string text = render_metrics(units, one_line());
    // Ends inside the point value, so the number, the name and the state can be appended to make a
    // complete row.
    const std::string labels = "{unit=\"a\",line=\"rtu /dev/ttyS1\",point=\"";
    const std::size_t lost = text.find("# HELP tundrel_writes_lost_total");
    const std::size_t raised =
        text.find("tundrel_alarm_active" + labels + std::to_string(first.number) + "\",name=\"" + first.name + "\"} 1\n");
    const std::size_t clear =
        text.find("tundrel_alarm_active" + labels + std::to_string(last.number) + "\",name=\"" + last.name + "\"} 0\n");
    // The two rows are required before the order is checked, because a position of npos would make
    // the comparison below meaningless.
    ASSERT_NE(raised, std::string::npos) << text;
    ASSERT_NE(clear, std::string::npos) << text;
    // This also fails when the lost writes heading is missing, as npos is the largest size_t.
    EXPECT_LT(lost, raised);
    // The search text stops after the b, before the quote that is escaped in the full name, so it
    // matches however that quote is written.
    EXPECT_EQ(text.find("tundrel_alarm_active{unit=\"b"), std::string::npos) << text;
}

}  // namespace
