// tundrel-host write end to end, against a unit served by `tundrel-host simulate`.
#include "background_tool.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

// Writes holding registers of a simulated unit over TCP and checks the exit status, the printed
// outcome and the recorded calls. The good case then polls the same unit, so a write counts as
// done only when the values come back in a snapshot. The failing cases start units with a fault
// that hits the write, and the wrong command lines are refused with no unit started at all.
class Write : public ToolTest {};

TEST_F(Write, confirmed_writes_show_in_the_next_polled_snapshot)
{
    // This one unit must outlive all three tool runs: it holds the registers that both writes
    // change and the poll reads back.
    BackgroundUnit unit(dir());
    const ToolRun one = tool({"write", "--tcp", unit.address(), "--out", path("write.ndjson"), "8", "230"});
    EXPECT_EQ(one.status, 0) << one.output;
    EXPECT_TRUE(holds(one.output, "tundrel-host: holding register 8 set to 230: confirmed\n")) << one.output;
    // Control code 206, the write, its end, then the outcome asked for on the
    // default path.
    const std::vector<Json::Value> calls = read_ndjson(path("write.ndjson"));
    // The calls must appear in exactly this order. Arguments are given as JSON text and parsed
    // before comparing, so spacing does not matter but types and values do.
    const struct {
        const char* event;
        const char* args;
    } expected[] = {
        {"OpenPort", "[]"},
        {"modbus_write_register", "[8, 230]"},
        {"Reset", "[]"},
        {"DeviceIoControl", "[0, 0, 0, 4, 4, 4]"},
    };
    // Must stop the test on a mismatch: the loop runs over calls and indexes expected, so a longer
    // record would read past the table's end.
    ASSERT_EQ(calls.size(), std::size(expected));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(expected[i].event);
        EXPECT_EQ(calls[i]["event"], expected[i].event);
        EXPECT_EQ(calls[i]["args"], parse_json(expected[i].args));
    }

    // The first number is the register and the rest are values for consecutive registers: 310 goes
    // to 305, 215 to 306 and 90 to 307.
    const ToolRun several = tool({"write", "--tcp", unit.address(), "305", "310", "215", "90"});
    EXPECT_EQ(several.status, 0) << several.output;
    EXPECT_TRUE(holds(several.output, "holding registers 305-307 set to 310 215 90: confirmed\n"))
        << several.output;

    const ToolRun poll = tool({"poll", "--tcp", unit.address(), "--rounds", "1", "--out", path("poll.ndjson")});
    ASSERT_EQ(poll.status, 0) << poll.output;
    const std::vector<Json::Value> events = read_ndjson(path("poll.ndjson"));
    // Guards the subtraction below, which is unsigned and would wrap around with fewer than two
    // events.
    ASSERT_GE(events.size(), 2u);
    // A completed round records its snapshot just before its closing round event, so the snapshot
    // is last but one.
    const Json::Value& snapshot = events[events.size() - 2]["snapshot"];
    // Temperatures are held in tenths of a degree: 230 reads as 23.0, 310 as 31.0 and 215 as 21.5.
    // The delay is not scaled, so 90 stays 90.
    EXPECT_EQ(snapshot["回风温度设定目标值"].asDouble(), 23.0);
    EXPECT_EQ(snapshot["远程启动开机温度设定值"].asDouble(), 31.0);
    EXPECT_EQ(snapshot["远程启动关机温度设定值"].asDouble(), 21.5);
    EXPECT_EQ(snapshot["远程启动关机延时设定值"].asDouble(), 90.0);
}

TEST_F(Write, unanswered_or_refused_write_says_so_and_fails)
{
    // In Modbus, function 6 writes one register and function 16 writes several. Each fault picks
    // the function its write uses: a single value goes out as 6, two values as 16.
    const struct {
        std::vector<std::string> fault;
        std::vector<std::string> write;
        const char* line;
    } cases[] = {
        {{"--drop", "function:6"}, {"8", "230"}, "holding register 8 set to 230: no answer (Connection timed out)\n"},
        {{"--drop", "function:16"}, {"305", "310", "215"}, "holding registers 305-306 set to 310 215: no answer (Connection timed out)\n"},
        {{"--exception", "2:function:6"}, {"8", "230"},
         "holding register 8 set to 230: refused: the unit answered with exception 2 (Illegal data address)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault[1]);
        // Faults are set when the unit starts, so each case needs a new one.
        BackgroundUnit unit(dir(), c.fault);
        // The short time-out keeps the dropped cases quick, as they wait it out in full.
        std::vector<std::string> args = {"write", "--tcp", unit.address(), "--timeout-ms", "200"};
        args.insert(args.end(), c.write.begin(), c.write.end());
        const ToolRun run = tool(args);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(holds(run.output, c.line)) << run.output;
    }
}

TEST_F(Write, wrong_registers_and_values_are_named)
{
    // One value more than the 123 that a single Modbus write of several registers can carry.
    // Starting at register 8, they end at 131, far below 65535, so only the count is wrong.
    const std::vector<std::string> too_many = [] {
        std::vector<std::string> args = {"--tcp", ":502", "8"};
        args.insert(args.end(), 124, "1");
        return args;
    }();
    // In the row with 65535, each number is valid alone, but the second value would land on
    // register 65536.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"8", "230"}, "write needs --rtu DEVICE or --tcp [HOST]:PORT"},
        {{"--tcp", ":502", "8"}, "write needs a REGISTER and at least one VALUE"},
        {{"--tcp", ":502", "65536", "1"}, "REGISTER must be a whole number from 0 to 65535, not '65536'"},
        {{"--tcp", ":502", "8", "-1"}, "VALUE must be a whole number from 0 to 65535, not '-1'"},
        {{"--tcp", ":502", "8", "2x"}, "VALUE must be a whole number from 0 to 65535, not '2x'"},
        {{"--tcp", ":502", "65535", "1", "2"}, "2 values from register 65535 run past register 65535"},
        {too_many, "one write takes at most 123 values, not 124"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        expect_usage_error("write", c.args, c.message);
    }
}

}  // namespace
