// A lost line is tried again after pauses that grow from 1 s to 30 s, both
// when it is missing from the start and when it goes away between rounds;
// when it is back, every unit on it is polled again at once.
#include "background_tool.h"
#include "pluggable_cable.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

class LineBackoff : public ToolTest {};

TEST_F(LineBackoff, line_missing_at_the_start_is_waited_for_with_growing_pauses)
{
    // Nothing listens on the port until the third attempt: after 1 s and 2 s.
    BackgroundUnit probe(dir());
    const std::string address = probe.address();
    probe.tool().stop(SIGKILL);
    BackgroundTool poll({"poll", "--tcp", address, "--interval", "0.2", "--out",
                         path("events.ndjson")},
                        path("poll.log"));
    poll.wait_for("tundrel-host: line down: tcp " + address + ": Connection refused\n");
    const auto down = std::chrono::steady_clock::now();
    sleep(2);
    BackgroundTool unit({"simulate", "--tcp", address}, path("unit2.log"));
    unit.wait_for("; Ctrl-C stops it");
    poll.wait_for("line up");
    const auto waited = std::chrono::steady_clock::now() - down;
    EXPECT_GE(waited, std::chrono::milliseconds(2700));  // 1 s + 2 s, less a tenth each
    poll.wait_for_round(1);
    EXPECT_EQ(poll.stop(SIGINT), 130);
    const std::vector<std::string> names = events_of(read_ndjson(path("events.ndjson")));
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "line:down");
    EXPECT_EQ(std::count(names.begin(), names.end(), "line:up"), 1);
}

TEST_F(LineBackoff, lost_peer_is_tried_again_with_pauses_also_with_rounds)
{
    std::optional<BackgroundUnit> unit(std::in_place, dir());
    BackgroundTool poll({"poll", "--tcp", unit->address(), "--interval", "0", "--rounds", "100000"},
                        path("poll.out"));
    poll.wait_for_round(1);
    unit.reset();
    const auto lost = std::chrono::steady_clock::now();
    poll.wait_for("failed at block ");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::string output = poll.output();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - lost).count();
    poll.stop();
    // Pauses of 1 s, 2 s, 4 s ... up to 30 s: a few failed rounds, not thousands.
    const std::size_t failed = count_of(output, ": failed at block ");
    EXPECT_GE(failed, 1u) << output;
    EXPECT_LE(failed, 7 + static_cast<std::size_t>(seconds / 30)) << output;
}

// A line with many units, lost for longer than their interval and back:
// down once and up once, and from there on every unit's first round
// completes (no stale round of the outage tears the line down again), and
// no unit is said to have lost rounds to a busy line.
class LostLine : public ToolTest {
protected:
    std::string site_of(const std::string& line, int count, double interval) const
    {
        std::string text = "interval: " + std::to_string(interval) + "\nlines:\n  - " + line +
                           "\n    timeout-ms: 2000\n    units:\n";
        for (int i = 1; i <= count; ++i)
            text += "      - {name: u" + std::to_string(i) + ", slave: " + std::to_string(i) + ", data-id: " +
                    std::to_string(i) + "}\n";
        return write_file("site.yaml", text);
    }

    void expect_back_at_once(BackgroundTool& poll, const std::string& line_up, int count)
    {
        const std::size_t up = poll.wait_for(line_up).find(line_up);
        for (int i = 1; i <= count; ++i)
            poll.wait_for("u" + std::to_string(i) + ": round ");
        for (int tries = 0; tries < 1200; ++tries) {
            const std::string said = poll.output();
            int done = 0;
            for (int i = 1; i <= count; ++i)
                done += said.find("u" + std::to_string(i) + ": round ", up) != std::string::npos;
            if (done == count)
                break;
            usleep(50000);
        }
        EXPECT_EQ(poll.stop(SIGINT), 130);
        const std::string said = poll.output();
        EXPECT_EQ(count_of(said, "line down: "), 1u) << said;
        EXPECT_EQ(count_of(said, "line up: "), 1u) << said;
        EXPECT_FALSE(holds(said, "over-subscribed")) << said;
        EXPECT_FALSE(holds(said, "unreachable")) << said;
        const std::vector<Json::Value> events = read_ndjson(path("events.ndjson"));
        const std::vector<std::string> names = events_of(events);
        EXPECT_EQ(std::count(names.begin(), names.end(), "line:down"), 1);
        EXPECT_EQ(std::count(names.begin(), names.end(), "line:up"), 1);
        const auto up_at = std::find(names.begin(), names.end(), "line:up") - names.begin();
        std::set<std::string> seen;
        for (std::size_t i = static_cast<std::size_t>(up_at); i < events.size(); ++i)
            if (events[i]["event"] == "round" && !events[i].isMember("stopped") &&
                seen.insert(events[i]["unit"].asString()).second) {
                EXPECT_TRUE(events[i]["complete"].asBool()) << events[i].toStyledString();
            }
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(count));
        // Every line of a site's recording names its unit, but the line's own.
        for (const Json::Value& event : events)
            EXPECT_TRUE(event.isMember("unit") != (event["event"] == "line")) << event.toStyledString();
    }
};

TEST_F(LostLine, over_tcp_every_unit_is_back_in_one_step)
{
    auto unit = std::make_unique<BackgroundUnit>(dir(), std::vector<std::string>{"--slaves", "1-6"});
    const std::string address = unit->address();
    BackgroundTool poll({"poll", "--config", site_of("tcp: " + address, 6, 1.5), "--out", path("events.ndjson")},
                        path("poll.log"));
    poll.wait_for_round(1, "u6");
    unit.reset();  // SIGKILL
    poll.wait_for("tundrel-host: line down: tcp " + address + ": ");
    sleep(3);  // longer than the interval: steps pass while the line is down
    BackgroundTool restarted({"simulate", "--tcp", address, "--slaves", "1-6"}, path("unit2.log"));
    restarted.wait_for("; Ctrl-C stops it");
    expect_back_at_once(poll, "tundrel-host: line up: tcp " + address + "\n", 6);
}

TEST_F(LostLine, over_a_serial_line_every_unit_is_back_in_one_step)
{
    PluggableCable cable(dir());
    auto unit = std::make_unique<BackgroundTool>(
        std::vector<std::string>{"simulate", "--rtu", cable.unit_end(), "--slaves", "1-3"}, path("unit.log"));
    unit->wait_for("; Ctrl-C stops it");
    BackgroundTool poll({"poll", "--config", site_of("rtu: " + cable.poll_end(), 3, 2), "--out",
                         path("events.ndjson")},
                        path("poll.log"));
    poll.wait_for_round(1, "u3");
    unit.reset();
    cable.unplug();
    poll.wait_for("tundrel-host: line down: rtu " + cable.poll_end() + " 9600 8N1: ");
    sleep(3);
    cable.plug();
    unit = std::make_unique<BackgroundTool>(
        std::vector<std::string>{"simulate", "--rtu", cable.unit_end(), "--slaves", "1-3"}, path("unit2.log"));
    unit->wait_for("; Ctrl-C stops it");
    expect_back_at_once(poll, "tundrel-host: line up: rtu " + cable.poll_end(), 3);
}

}  // namespace
