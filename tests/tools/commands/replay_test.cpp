// Runs the built tundrel-host program as a user would and reads its output.
#include "tests/image_layout.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

namespace {

// Feeds hand-made 2154-byte images to the replay command and judges it by exit status, console
// text and the NDJSON events of --out. A test writes its images through the fixture, runs the tool
// to its end, then parses the event file, where a snapshot closes the events of one image. Images
// start as one repeated byte, and image_with sets single bytes at offsets taken from the shared
// layout, so an expected alarm or reading traces back to the byte that causes it.
class Replay : public ToolTest {};

TEST_F(Replay, each_image_makes_a_round_with_calls_in_order_and_a_snapshot)
{
    const std::string a = write_file("a.img", std::string(2154, '\x01'));
    const std::string b = write_file("b.img", std::string(2154, '\x00'));
    const ToolRun run = tool({"replay", "--out", path("events.ndjson"), a, b});
    ASSERT_EQ(run.status, 0) << run.output;

    const std::vector<Json::Value> events = read_ndjson(path("events.ndjson"));
    std::vector<std::string> names;
    for (const Json::Value& e : events)
        names.push_back(e["event"].asString());
    // The order poll records too, without its ten Modbus reads before and its round event after: a
    // replayed image takes the place of the reads.
    const std::vector<std::string> one_round = {"SendSP", "Reset", "DoBatchCheckThreshold",
                                                "SaveDeviceHistory", "snapshot"};
    std::vector<std::string> expected = one_round;
    expected.insert(expected.end(), one_round.begin(), one_round.end());
    EXPECT_EQ(names, expected);
    // With five events a round, index 3 is the first SaveDeviceHistory, and 4 and 9 are the two
    // snapshots.
    EXPECT_EQ(events[0]["args"], parse_json("[5156, 2154, false]"));
    EXPECT_EQ(events[3]["args"], parse_json("[2154]"));

    // Separate rounds, in later seconds.
    EXPECT_NE(events[4]["snapshot"]["更新时间"], events[9]["snapshot"]["更新时间"]);
    EXPECT_EQ(events[4]["snapshot"]["AlertArray"]["火警故障"], true);
    EXPECT_EQ(events[9]["snapshot"]["AlertArray"]["火警故障"], false);
    EXPECT_EQ(count_of(run.output, "rvSize is 0\n"), 2u) << run.output;
}

TEST_F(Replay, image_of_wrong_length_is_named_and_nothing_is_loaded)
{
    const std::string good = write_file("good.img", std::string(2154, '\0'));
    const std::string bad = write_file("short.img", std::string(2153, '\0'));
    // The good image comes first on purpose: a tool that checked lengths only as it replayed would
    // run a round, and print rvSize, before reaching the short one.
    const ToolRun run = tool({"replay", "--out", path("events.ndjson"), good, bad});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("short.img: 2153 bytes, expected 2154"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("rvSize"), std::string::npos);
}

TEST_F(Replay, data_id_and_working_directory_reach_the_device)
{
    const std::string image = write_file("a.img", std::string(2154, '\0'));
    const ToolRun run = tool({"replay", "--data-id", "77", "--dir", dir(), image});
    ASSERT_EQ(run.status, 0) << run.output;
    // The test puts no ini directory under dir(), so the line about the absent ini appears and
    // carries the id given by --data-id.
    EXPECT_NE(run.output.find("data_id:77 model:tundrel b ini not found"), std::string::npos) << run.output;
}

TEST_F(Replay, usage_errors_exit_with_status_two)
{
    // In turn: no image at all, an unknown option, an unknown command.
    EXPECT_EQ(tool({"replay"}).status, 2);
    EXPECT_EQ(tool({"replay", "--bogus", "x"}).status, 2);
    EXPECT_EQ(tool({"nonsense"}).status, 2);
}

std::string image_with(std::initializer_list<std::pair<std::size_t, unsigned char>> bytes)
{
    // Bytes not listed stay zero, so an empty list gives an image with no alarm. Offsets must be
    // below 2154, as the indexing is unchecked; a repeated offset keeps its last value.
    std::string image(2154, '\0');
    for (const auto& [offset, value] : bytes)
        image[offset] = static_cast<char>(value);
    return image;
}

constexpr std::size_t discrete_input = image_layout::discrete_inputs;
// Registers take two bytes and count from 1 here: register 1 falls on input_registers itself,
// register 7 at 12 bytes past it.
constexpr std::size_t input_register = image_layout::input_registers - 2;  // input register r at + 2 r

TEST_F(Replay, every_mapped_alarm_point_is_reported_each_round_with_its_state)
{
    ASSERT_EQ(std::system(("mkdir -p " + path("ini") + " && cp " TUNDREL_TEST_DATA "/rules/all_alarms.yaml " +
                           path("ini/tundrel.yaml")).c_str()), 0);
    // Fire alarm and the input that feeds two pressure-sensor points; then all clear.
    const std::string first = write_file("1.img", image_with({{discrete_input + 1, 1}, {discrete_input + 57, 2}}));
    const std::string second = write_file("2.img", image_with({}));
    const ToolRun run = tool({"replay", "--dir", dir(), "--settings", TUNDREL_TEST_DATA "/rules/mode1_settings.json",
                              "--out", path("events.ndjson"), first, second});
    ASSERT_EQ(run.status, 0) << run.output;

    // A snapshot ends its round by opening a new, empty one, so two images leave three entries,
    // the last without a counterpart image.
    std::vector<std::vector<Json::Value>> rounds(1);
    for (const Json::Value& e : read_ndjson(path("events.ndjson"))) {
        if (e["event"] == "CheckThresholdBool")
            rounds.back().push_back(e["args"]);
        if (e["event"] == "snapshot")
            rounds.emplace_back();
    }
    ASSERT_EQ(rounds.size(), 3u);
    // Three names from two bytes: the input at + 57 feeds both pressure-sensor points, and its
    // value 2 counts as active just as 1 does.
    const std::set<std::string> active_first = {"火警故障", "带氟泵机组氟泵1进口压力传感器故障",
                                                "不带氟泵机组1#冷凝器高压1传感器故障"};
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(r);
        ASSERT_EQ(rounds[r].size(), 166u);
        for (unsigned i = 0; i < 166; ++i) {
            const Json::Value& args = rounds[r][i];
            char id[16];
            // Ids follow the position in the rule file's output: i = 0 gives 0100001, i = 165
            // gives 0100166.
            std::snprintf(id, sizeof id, "0100%03u", i + 1);
            EXPECT_EQ(args[0].asInt(), 2);
            EXPECT_EQ(args[1].asString(), id);
            EXPECT_EQ(args[2].asString(), id);
            EXPECT_EQ(args[3], args[4]);
            // In the second round r == 0 is false, so every point must be reported as inactive
            // rather than left out.
            EXPECT_EQ(args[5].asBool(), r == 0 && active_first.count(args[3].asString()) == 1) << args[3].asString();
            EXPECT_EQ(args[6].asUInt(), i + 1);
        }
    }
}

TEST_F(Replay, snapshot_numbers_survive_the_printed_document_exactly)
{
    // 231 in tenths: the single-precision quotient, printed with 17 digits.
    const std::string image = write_file("a.img", image_with({{input_register + 2 * 7, 231}}));
    const ToolRun run = tool({"replay", "--out", path("events.ndjson"), image});
    ASSERT_EQ(run.status, 0) << run.output;
    std::ifstream in(path("events.ndjson"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"回风温度当前值\":23.100000381469727"), std::string::npos);
    const std::vector<Json::Value> events = read_ndjson(path("events.ndjson"));
    // Exact equality holds because 17 significant digits bring a double back unchanged; dividing
    // in double precision would give a different value.
    EXPECT_EQ(events.back()["snapshot"]["回风温度当前值"].asDouble(), static_cast<double>(231.0f / 10.0f));
    EXPECT_EQ(events.back()["snapshot"].size(), 430u);
}

}  // namespace
