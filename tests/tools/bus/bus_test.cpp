// poll serving several units on one line: each unit's rounds go to its own
// outlets, a unit that stops answering is only probed, without holding up
// the others, until it is back, and a busy line shares its time fairly.
#include "background_tool.h"
#include "mqtt_broker.h"
#include "paced_bus.h"
#include "pymodbus_server.h"
#include "tool_runner.h"

#include "tests/null_modem.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

#define NEEDS_PYMODBUS()                                                                            \
    if (!PymodbusServer::present())                                                                 \
    GTEST_SKIP() << "python3-pymodbus is not installed (scripts/install-deps.sh --checks)"

class Bus : public ToolTest {
protected:
    // A site of one line with units a, b, c at slaves 1, 2, 3.
    std::string site(const std::string& address, const std::string& more = {}) const
    {
        return write_file("site.yaml", more +
                                           "lines:\n"
                                           "  - tcp: " + address + "\n"
                                           "    timeout-ms: 300\n"
                                           "    units:\n"
                                           "      - {name: a, slave: 1, data-id: 1}\n"
                                           "      - {name: b, slave: 2, data-id: 2}\n"
                                           "      - {name: c, slave: 3, data-id: 3}\n");
    }

    // A site of one line ("tcp: ADDRESS" or "rtu: DEVICE") with units u1 to
    // uN at slaves 1 to N.
    std::string many(const std::string& line, int count, const std::string& more = {}) const
    {
        std::string text = more + "lines:\n  - " + line + "\n    timeout-ms: 2000\n    units:\n";
        for (int i = 1; i <= count; ++i)
            text += "      - {name: u" + std::to_string(i) + ", slave: " + std::to_string(i) + ", data-id: " +
                    std::to_string(i) + "}\n";
        return write_file("site.yaml", text);
    }

    // The unit of each round event from the start of the record, in order,
    // with a '!' when it failed; rounds a stop cut short left out.
    std::vector<std::string> round_units() const
    {
        std::vector<std::string> units;
        for (const Json::Value& event : read_ndjson(path("events.ndjson")))
            if (event["event"] == "round" && !event.isMember("stopped"))
                units.push_back(event["unit"].asString() + (event["complete"].asBool() ? "" : "!"));
        return units;
    }

    std::vector<Json::Value> rounds_of(const std::string& unit) const
    {
        std::vector<Json::Value> rounds;
        for (const Json::Value& event : read_ndjson(path("events.ndjson")))
            if (event["event"] == "round" && event["unit"] == unit)
                rounds.push_back(event);
        return rounds;
    }

    std::size_t images_in(const std::string& dir) const
    {
        std::size_t count = 0;
        if (DIR* listing = opendir(path(dir).c_str())) {
            while (const dirent* entry = readdir(listing))
                count += std::string(entry->d_name).size() > 4 &&
                         std::string(entry->d_name).compare(std::string(entry->d_name).size() - 4, 4, ".img") == 0;
            closedir(listing);
        }
        return count;
    }
};

TEST_F(Bus, unit_ids_behind_one_server_of_another_make_are_each_polled_into_their_own_outlets)
{
    NEEDS_PYMODBUS();
    PymodbusServer server({"1,2,3"});
    ASSERT_TRUE(server.listening());
    const ToolRun run = tool({"poll", "--config", site(server.address()), "--rounds", "3", "--interval", "0",
                              "--out", path("events.ndjson"), "--history", path("history")});
    ASSERT_EQ(run.status, 0) << run.output;
    for (const std::string unit : {"a", "b", "c"}) {
        SCOPED_TRACE(unit);
        EXPECT_TRUE(completed_round(run.output, 3, unit)) << run.output;
        const std::vector<Json::Value> rounds = rounds_of(unit);
        ASSERT_EQ(rounds.size(), 3u);
        for (const Json::Value& round : rounds)
            EXPECT_EQ(round["complete"], true);
        // Each unit's history in a folder of its own.
        EXPECT_GE(images_in("history/" + unit), 1u);
    }
    EXPECT_EQ(images_in("history"), 0u);
}

TEST_F(Bus, a_unit_that_stops_answering_is_probed_without_holding_up_the_others_and_comes_back_by_itself)
{
    NEEDS_PYMODBUS();
    // Unit 3 gives no answer at all until the file is there.
    PymodbusServer server({"1,2", "--quiet", "--late", "3", path("wake")});
    ASSERT_TRUE(server.listening());
    BackgroundTool poll({"poll", "--config", site(server.address(), "interval: 0.3\nunreachable-after: 2\n"),
                         "--http", "127.0.0.1:0", "--out", path("events.ndjson")},
                        path("poll.log"));
    poll.wait_for("tundrel-host: c: unreachable: 2 rounds in a row failed; probed from now on\n");
    const std::size_t c_before = rounds_of("c").size();
    const std::size_t a_before = rounds_of("a").size();
    // The others go on at their interval while c is only probed, its waits
    // doubling from 1 s: far fewer attempts at c than rounds of a.
    poll.wait_for_round(static_cast<int>(a_before + 20), "a");
    const std::size_t c_probes = rounds_of("c").size() - c_before;
    const std::size_t a_rounds = rounds_of("a").size() - a_before;
    EXPECT_LE(c_probes * 3, a_rounds) << c_probes << " probes of c, " << a_rounds << " rounds of a";
    for (const Json::Value& round : rounds_of("c"))
        EXPECT_EQ(round["complete"], false);

    const std::string said = poll.output();
    const std::size_t at = said.find("on http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << said;
    httplib::Client client("127.0.0.1", std::stoi(said.substr(at + 20)));
    const auto metrics = client.Get("/metrics");
    ASSERT_TRUE(metrics);
    const std::string line = "line=\"tcp " + server.address() + "\"";
    EXPECT_TRUE(holds(metrics->body, "\ntundrel_unit_up{unit=\"c\"," + line + "} 0\n")) << metrics->body;
    EXPECT_TRUE(holds(metrics->body, "\ntundrel_unit_up{unit=\"a\"," + line + "} 1\n")) << metrics->body;
    EXPECT_TRUE(holds(metrics->body, "\ntundrel_line_exchanges_total{" + line + "} ")) << metrics->body;
    const auto overview = client.Get("/api/site");
    ASSERT_TRUE(overview);
    const Json::Value units = parse_json(overview->body)["units"];
    ASSERT_EQ(units.size(), 3u) << overview->body;
    EXPECT_EQ(units[0]["state"], "ok");
    EXPECT_EQ(units[2]["state"], "unreachable");
    const auto page = client.Get("/unit/c");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);

    std::ofstream(path("wake")).put('\n');
    poll.wait_for("tundrel-host: c: reachable again\n", std::chrono::seconds(120));
    poll.wait_for_round(static_cast<int>(rounds_of("c").size() + 1), "c");
    EXPECT_EQ(poll.stop(SIGINT), 130);
    // Said once when it went and once when it came back.
    EXPECT_EQ(count_of(poll.output(), "c: unreachable"), 1u) << poll.output();
    EXPECT_EQ(count_of(poll.output(), "c: reachable again"), 1u) << poll.output();
    EXPECT_FALSE(holds(poll.output(), "a: unreachable") || holds(poll.output(), "b: unreachable")) << poll.output();
}

TEST_F(Bus, a_slow_unit_costs_only_itself_and_is_said_slow_once)
{
    // u4 takes 250 ms for every answer: its round takes seconds, longer
    // than its interval; the others answer at once.
    BackgroundUnit unit(dir(), {"--slaves", "1-4", "--slave-fault", "4:delay:250:every:1"});
    BackgroundTool poll({"poll", "--config", many("tcp: " + unit.address(), 4, "interval: 1\n"), "--out",
                         path("events.ndjson")},
                        path("poll.log"));
    poll.wait_for_round(3, "u4", std::chrono::seconds(120));
    EXPECT_EQ(poll.stop(SIGINT), 130);
    const std::string said = poll.output();
    EXPECT_EQ(count_of(said, "unit u4 is slower than its interval: a round took "), 1u) << said;
    // Its rounds are its own loss, not the line's.
    EXPECT_FALSE(holds(said, "over-subscribed")) << said;
    EXPECT_FALSE(holds(said, "unit u1 is slower")) << said;
    // Between two ends of u4's rounds (seconds apart), the fast units go on
    // at their interval: each ends a round at least once; had they waited
    // for u4's round, each would end one round per round of u4 at most and
    // none in between.
    const std::vector<std::string> order = round_units();
    const auto first = std::find(order.begin(), order.end(), "u4");
    ASSERT_NE(first, order.end());
    const auto second = std::find(first + 1, order.end(), "u4");
    ASSERT_NE(second, order.end());
    for (const std::string fast : {"u1", "u2", "u3"})
        EXPECT_GE(std::count(first, second, fast), 2) << fast;
    // Every round completes.
    EXPECT_EQ(std::count_if(order.begin(), order.end(), [](const std::string& round) { return round.back() == '!'; }),
              0);
}

TEST_F(Bus, dead_units_are_probed_one_at_a_time_between_the_live_units_rounds)
{
    BackgroundUnit unit(dir(), {"--slaves", "1-8", "--slave-fault", "5-8:drop:every:1"});
    BackgroundTool poll({"poll", "--config",
                         many("tcp: " + unit.address(), 8, "interval: 0.5\nunreachable-after: 1\n"), "--timeout-ms",
                         "400", "--out", path("events.ndjson")},
                        path("poll.log"));
    for (int dead = 5; dead <= 8; ++dead)
        poll.wait_for("tundrel-host: u" + std::to_string(dead) + ": unreachable: ");
    // Long enough for every dead unit's probe to have come round twice.
    poll.wait_for_round(16, "u1", std::chrono::seconds(120));
    EXPECT_EQ(poll.stop(SIGINT), 130);
    const std::vector<std::string> order = round_units();
    // Once each dead unit failed its one round, every failure is a probe:
    // never two in a row, a live unit's round in between each.
    std::set<std::string> failed;
    std::size_t at = 0;
    for (; at < order.size() && failed.size() < 4; ++at)
        if (order[at].back() == '!')
            failed.insert(order[at]);
    std::size_t probes = 0;
    for (std::size_t i = at + 1; i < order.size(); ++i)
        if (order[i].back() == '!') {
            ++probes;
            EXPECT_NE(order[i - 1].back(), '!') << "two probes in a row at round event " << i;
        }
    EXPECT_GE(probes, 2u);
}

TEST_F(Bus, a_write_over_mqtt_reaches_its_own_unit_only)
{
    NEEDS_PYMODBUS();
    // Unit ids with registers of their own, so that a write shows where it went.
    PymodbusServer server({"1,2,3"});
    ASSERT_TRUE(server.listening());
    TestBroker broker(dir());
    setenv("TUNDREL_MQTT_USER", TestBroker::user, 1);
    setenv("TUNDREL_MQTT_PASSWORD", TestBroker::password, 1);
    TestSubscriber results(broker, "tundrel/+/set/result");
    TestSubscriber states(broker, "tundrel/+/state");
    BackgroundTool poll({"poll", "--config", site(server.address(), "interval: 0.2\n"), "--mqtt", broker.url(),
                         "--mqtt-prefix", "tundrel", "--mqtt-writes", "8"},
                        path("poll.log"));
    unsetenv("TUNDREL_MQTT_USER");
    unsetenv("TUNDREL_MQTT_PASSWORD");
    poll.wait_for_round(2, "c");
    results.publish("tundrel/b/set/holding/8", "230");
    ASSERT_TRUE(results.wait_until([](const std::vector<Received>& got) { return !got.empty(); })) << poll.output();
    EXPECT_EQ(results.received()[0].topic, "tundrel/b/set/result");
    EXPECT_EQ(parse_json(results.received()[0].payload)["result"], "confirmed");
    EXPECT_TRUE(holds(poll.output(), "tundrel-host: b: holding register 8 set to 230 over MQTT: confirmed"))
        << poll.output();

    // Only b's set point moves; a and c publish theirs unchanged after it.
    const std::string moved = "\"回风温度设定目标值\":23.0";
    const auto latest = [](const std::vector<Received>& got, const std::string& unit) -> const Received* {
        for (std::size_t i = got.size(); i > 0; --i)
            if (got[i - 1].topic == "tundrel/" + unit + "/state")
                return &got[i - 1];
        return nullptr;
    };
    ASSERT_TRUE(states.wait_until([&](const std::vector<Received>& got) {
        return latest(got, "b") && holds(latest(got, "b")->payload, moved);
    }));
    const std::size_t seen = states.received().size();
    ASSERT_TRUE(states.wait_until([&](const std::vector<Received>& got) {
        const auto after = [&](const std::string& unit) {
            for (std::size_t i = seen; i < got.size(); ++i)
                if (got[i].topic == "tundrel/" + unit + "/state")
                    return true;
            return false;
        };
        return after("a") && after("c");
    }));
    const std::vector<Received> got = states.received();
    for (const std::string unit : {"a", "c"})
        EXPECT_TRUE(holds(latest(got, unit)->payload, "\"回风温度设定目标值\":24.0")) << unit;
    EXPECT_EQ(poll.stop(SIGINT), 130);
}

TEST_F(Bus, on_a_serial_line_a_silent_address_is_probed_while_the_unit_beside_it_is_polled)
{
    // The simulated unit answers at address 1 only; nothing answers at 2.
    NullModem cable;
    BackgroundTool unit({"simulate", "--rtu", cable.first(), "--slave", "1"}, path("unit.log"));
    unit.wait_for("; Ctrl-C stops it");
    const std::string site = write_file("rtu.yaml", "interval: 0.2\nunreachable-after: 2\nlines:\n"
                                                    "  - rtu: " + cable.second() + "\n    timeout-ms: 300\n"
                                                    "    units:\n      - {name: live, slave: 1, data-id: 1}\n"
                                                    "      - {name: gone, slave: 2, data-id: 2}\n");
    BackgroundTool poll({"poll", "--config", site, "--out", path("events.ndjson")}, path("poll.log"));
    poll.wait_for("tundrel-host: gone: unreachable: 2 rounds in a row failed; probed from now on\n");
    const std::size_t live_before = rounds_of("live").size();
    const std::size_t gone_before = rounds_of("gone").size();
    poll.wait_for_round(static_cast<int>(live_before + 15), "live");
    EXPECT_EQ(poll.stop(SIGTERM), 143);
    // Every round of the live unit completes, also right after a probe's
    // time-out (the line falls silent before the next request).
    for (const Json::Value& round : rounds_of("live"))
        EXPECT_EQ(round["complete"], true) << round.toStyledString();
    EXPECT_LE((rounds_of("gone").size() - gone_before) * 3, rounds_of("live").size() - live_before);
    EXPECT_EQ(unit.stop(SIGTERM), 143);
}

// A line with more to do than it has time for, or with units that never
// answer, over Modbus TCP and over a serial bus paced at its baud rate:
// every unit keeps its turn whatever the interval, an over-subscribed line
// shares its time fairly, and dead units cost the live ones one time-out at
// a time, never a round counted lost to a busy line.
// The line's baud rate; 0 for Modbus TCP.
class BusyLine : public Bus, public ::testing::WithParamInterface<int> {
protected:
    bool tcp() const { return GetParam() == 0; }

    // Starts units at slaves 1 to count, with these simulator options, and
    // writes the site file that polls them as u1 to uN.
    std::string units(int count, const std::vector<std::string>& options, const std::string& site)
    {
        std::vector<std::string> args = {"--slaves", "1-" + std::to_string(count)};
        args.insert(args.end(), options.begin(), options.end());
        std::string line;
        if (tcp()) {
            server_.emplace(dir(), args);
            line = "tcp: " + server_->address();
        } else {
            PacedBus::Settings settings;
            settings.baud = GetParam();
            bus_.emplace(settings);
            args.insert(args.begin(), {"simulate", "--rtu", bus_->unit_end(), "--baud", std::to_string(GetParam())});
            serial_units_.emplace(args, path("units.log"));
            serial_units_->wait_for("; Ctrl-C stops it");
            line = "rtu: " + bus_->master_end() + "\n    baud: " + std::to_string(GetParam());
        }
        return many(line, count, site);
    }

private:
    std::optional<BackgroundUnit> server_;
    std::optional<PacedBus> bus_;
    std::optional<BackgroundTool> serial_units_;
};

TEST_P(BusyLine, at_interval_zero_a_unit_that_failed_is_probed_and_comes_back)
{
    // u4 never answers; u5 not in its first 10 s, long enough for its first
    // round to fall in them however slowly a busy machine (or ASan) starts.
    BackgroundTool poll({"poll", "--config",
                         units(5, {"--slave-fault", "4:drop:every:1", "--slave-fault", "5:drop:during:0-10"}, ""),
                         "--interval", "0", "--timeout-ms", "300", "--http", "127.0.0.1:0"},
                        path("poll.log"));
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         completed_rounds(poll.output(), "u5").empty() && std::chrono::steady_clock::now() < end;
         usleep(200000)) {
    }
    EXPECT_FALSE(completed_rounds(poll.output(), "u5").empty()) << poll.output();
    EXPECT_TRUE(holds(poll.output(), "tundrel-host: u5: round 1: failed at block 1")) << poll.output();
    const std::string said =
        poll.wait_for("tundrel-host: u4: unreachable: 3 rounds in a row failed; probed from now on\n",
                      std::chrono::seconds(120));
    // Probed on, however busy the line is with the units that answer.
    const std::size_t at = said.find("on http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << said;
    httplib::Client client("127.0.0.1", std::stoi(said.substr(at + 20)));
    const std::string failed = "\ntundrel_rounds_failed_total{unit=\"u4\",";
    long rounds_failed = 0;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         rounds_failed < 4 && std::chrono::steady_clock::now() < end; usleep(200000)) {
        const auto metrics = client.Get("/metrics");
        ASSERT_TRUE(metrics);
        rounds_failed = 0;
        for (std::size_t series = metrics->body.find(failed); series != std::string::npos;
             series = metrics->body.find(failed, series + 1))
            rounds_failed += std::stol(metrics->body.substr(metrics->body.find("} ", series) + 2));
    }
    EXPECT_GE(rounds_failed, 4);
    EXPECT_EQ(poll.stop(SIGINT), 130);
}

TEST_P(BusyLine, an_over_subscribed_line_shares_its_time_fairly)
{
    // Rounds of four units at their interval want about 115 % of the line's
    // time (over TCP each answer comes 40 ms late, on the bus the wire takes
    // its time): the last unit of a turn starts just before the first is due
    // again.
    const std::string site =
        tcp() ? units(4, {"--slave-fault", "1-4:delay:40:every:1"}, "interval: 1.4\n")
              : units(4, {}, "interval: 1.6\n");
    BackgroundTool poll({"poll", "--config", site, "--timeout-ms", "1000", "--out", path("events.ndjson")},
                        path("poll.log"));
    poll.wait_for_round(12, "u1", std::chrono::seconds(120));
    EXPECT_EQ(poll.stop(SIGINT), 130);
    const std::string said = poll.output();
    EXPECT_TRUE(holds(said, " is over-subscribed: ")) << said;
    // A turn on the line is a round, complete or failed ("u2!").
    std::map<std::string, long> count;
    long failed = 0;
    for (std::string unit : round_units()) {
        if (unit.back() == '!') {
            unit.pop_back();
            ++failed;
        }
        ++count[unit];
    }
    // Every unit at the same pace, none starved.
    for (const std::string unit : {"u1", "u2", "u3", "u4"})
        EXPECT_GE(count[unit], count["u1"] - 2) << unit << " beside u1's " << count["u1"];
    EXPECT_EQ(count.size(), 4u);
    // Over TCP nothing may fail. The paced bus's relay, starved on a busy
    // machine, can garble a frame now and then: the paced-line tests judge
    // the wire, with the relay's lag in view; here only the turns count.
    if (tcp()) {
        EXPECT_EQ(failed, 0) << "a round failed";
    }
}

TEST_P(BusyLine, dead_units_hold_up_the_live_ones_one_time_out_at_a_time_from_the_start)
{
    // Over TCP 8 of 16 units dead, on the bus 6 of 8: their time-outs of
    // 1 s together take several intervals.
    const int count = tcp() ? 16 : 8;
    const int first_dead = tcp() ? 9 : 3;
    const std::string dead = std::to_string(first_dead) + "-" + std::to_string(count) + ":drop:every:1";
    BackgroundTool poll({"poll", "--config", units(count, {"--slave-fault", dead}, "interval: 2\n"), "--timeout-ms",
                         "1000", "--unreachable-after", "2", "--out", path("events.ndjson")},
                        path("poll.log"));
    for (int unit = first_dead; unit <= count; ++unit)
        poll.wait_for("tundrel-host: u" + std::to_string(unit) + ": unreachable: 2 rounds in a row failed",
                      std::chrono::seconds(120));
    EXPECT_EQ(poll.stop(SIGINT), 130);
    const std::string said = poll.output();
    EXPECT_FALSE(holds(said, "over-subscribed")) << said;
    // Between two rounds of a live unit, the time-outs that fit in its
    // interval (two) and the one in flight when it fell due: never a
    // string of them.
    std::map<std::string, int> failures_since;
    for (const std::string& unit : round_units()) {
        if (unit.back() == '!') {
            // A live unit's own failure (a frame spoilt on a loaded
            // machine) puts it among those likely to time out: not counted.
            failures_since.erase(unit.substr(0, unit.size() - 1));
            for (auto& live : failures_since)
                ++live.second;
            continue;
        }
        EXPECT_LE(failures_since[unit], 3) << unit << "\n" << said;
        failures_since[unit] = 0;
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, BusyLine, ::testing::Values(0, 57600),
                         [](const ::testing::TestParamInfo<int>& line) {
                             return line.param == 0 ? std::string("tcp") : "paced_rtu_" + std::to_string(line.param);
                         });

}  // namespace
