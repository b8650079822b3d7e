// tundrel-host poll end to end: the built-in unit, a unit served by
// `tundrel-host simulate` over TCP and over RTU, faults, alarms and stops.
#include "background_tool.h"
#include "tool_runner.h"

#include "tests/loopback_port.h"
#include "tests/null_modem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<Json::Value> events_named(const std::vector<Json::Value>& events, const std::string& name)
{
    std::vector<Json::Value> found;
    for (const Json::Value& event : events)
        if (event["event"] == name)
            found.push_back(event);
    return found;
}

class Poll : public ToolTest {};

TEST_F(Poll, built_in_unit_is_polled_round_by_round_and_every_host_call_recorded)
{
    const ToolRun run = tool({"poll", "--interval", "0", "--rounds", "3", "--out", path("events.ndjson")});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(holds(run.output, "no --rtu or --tcp: polling the built-in simulated unit on tcp 127.0.0.1:"))
        << run.output;
    EXPECT_EQ(completed_rounds(run.output), (std::vector<int>{1, 2, 3})) << run.output;
    EXPECT_TRUE(holds(run.output, " %RH, unit 开机, 0 alarms active\n")) << run.output;

    const std::vector<Json::Value> events = read_ndjson(path("events.ndjson"));
    const std::vector<std::string> one_round = {
        "modbus_read_bits", "modbus_read_input_bits", "modbus_read_registers",
        "modbus_read_registers", "modbus_read_registers", "modbus_read_input_registers",
        "modbus_read_input_registers", "modbus_read_input_registers", "modbus_read_input_registers",
        "modbus_read_input_registers", "SendSP", "Reset", "DoBatchCheckThreshold",
        "SaveDeviceHistory", "snapshot", "round"};
    std::vector<std::string> expected;
    for (int round = 0; round < 3; ++round)
        expected.insert(expected.end(), one_round.begin(), one_round.end());
    std::vector<std::string> names;
    for (const Json::Value& event : events)
        names.push_back(event["event"].asString());
    EXPECT_EQ(names, expected);

    // The simulated unit's state: return air wandering around 24.5 °C and
    // 45 %RH, running, no alarm.
    const std::vector<Json::Value> snapshots = events_named(events, "snapshot");
    ASSERT_EQ(snapshots.size(), 3u);
    for (const Json::Value& event : snapshots) {
        const Json::Value& snapshot = event["snapshot"];
        EXPECT_NEAR(snapshot["回风温度当前值"].asDouble(), 24.5, 0.65);
        EXPECT_NEAR(snapshot["回风湿度当前值"].asDouble(), 45.0, 2.05);
        EXPECT_EQ(snapshot["回风温度设定目标值"].asDouble(), 24.0);
        EXPECT_EQ(snapshot["开关机"], "开机");
        EXPECT_EQ(snapshot["火警故障"], "正常");
    }
    const std::vector<Json::Value> rounds = events_named(events, "round");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rounds[i]["round"], i + 1);
        EXPECT_EQ(rounds[i]["complete"], true);
    }
}

TEST_F(Poll, out_is_appended_to_and_lost_output_is_named_counted_and_fails_the_run)
{
    for (int run = 0; run < 2; ++run)
        ASSERT_EQ(tool({"poll", "--interval", "0", "--rounds", "1", "--out", path("events.ndjson")}).status, 0);
    EXPECT_EQ(events_named(read_ndjson(path("events.ndjson")), "round").size(), 2u);

    // Polling goes on; every lost write is told, and the run fails.
    const ToolRun full = tool({"poll", "--interval", "0", "--rounds", "2", "--out", "/dev/full"});
    EXPECT_EQ(full.status, 1) << full.output;
    EXPECT_TRUE(completed_round(full.output, 2)) << full.output;
    // Said once when it starts and once at the end, counted in lines.
    const std::string from_now = "--out /dev/full: lines lost from now on: No space left on device\n";
    EXPECT_TRUE(holds(full.output, from_now)) << full.output;
    EXPECT_EQ(full.output.find(from_now), full.output.rfind(from_now)) << full.output;
    const std::string counted = "--out /dev/full: ";
    const std::size_t count_at = full.output.rfind(counted);
    ASSERT_NE(count_at, std::string::npos) << full.output;
    std::size_t digits = 0;
    const long long lost = std::stoll(full.output.substr(count_at + counted.size()), &digits);
    const std::string until_end = " line(s) lost until the end\n";
    EXPECT_EQ(full.output.compare(count_at + counted.size() + digits, until_end.size(), until_end), 0)
        << full.output;
    // Every line of two rounds: a round's calls, its snapshot and its outcome.
    EXPECT_GT(lost, 20) << full.output;
    // Stopped by a signal, the run still failed.
    for (const StopSignal& c : stop_signals) {
        SCOPED_TRACE(c.signal);
        BackgroundTool stopped({"poll", "--interval", "3600", "--out", "/dev/full"}, path("stopped.log"));
        stopped.wait_for(from_now);
        EXPECT_EQ(stopped.stop(c.signal), 1) << stopped.output();
    }
    // The plug-in's own lines the same way.
    const ToolRun log_full = tool({"poll", "--interval", "0", "--rounds", "2", "--plugin-log", "/dev/full"});
    EXPECT_EQ(log_full.status, 1) << log_full.output;
    EXPECT_EQ(count_of(log_full.output, "--plugin-log /dev/full: lines lost from now on: No space left on device\n"),
              1u)
        << log_full.output;
    EXPECT_TRUE(holds(log_full.output, " line(s) lost until the end\n")) << log_full.output;

    // A history that cannot be written is refused before the first round.
    const ToolRun read_only = tool({"poll", "--interval", "0", "--rounds", "1", "--history", "/proc"});
    EXPECT_EQ(read_only.status, 1) << read_only.output;
    EXPECT_TRUE(holds(read_only.output, "error: cannot write in the history directory /proc: ")) << read_only.output;
    EXPECT_FALSE(holds(read_only.output, "round 1")) << read_only.output;

    // The plug-in's lines: on standard output by default, elsewhere on asking.
    const ToolRun off = tool({"poll", "--interval", "0", "--rounds", "1", "--plugin-log", "off"});
    EXPECT_EQ(off.status, 0) << off.output;
    EXPECT_TRUE(holds(tool({"poll", "--interval", "0", "--rounds", "1"}).output, "\nrvSize is "));
    EXPECT_FALSE(holds(off.output, "rvSize is ")) << off.output;
}

TEST_F(Poll, faulty_answer_fails_its_round_at_the_block_and_the_next_round_recovers)
{
    const struct {
        std::vector<std::string> fault;
        const char* failed_line;
        int failed_at;
        const char* request;
        const char* error;
        bool recovers;  // a fault by function code hits that block every round
    } cases[] = {
        {{"--drop", "requests:3"}, "round 1: failed at block 3 (holding registers 3-127) after ", 3,
         "holding registers 3-127", "Connection timed out", true},
        {{"--exception", "4:function:4@95"},
         "round 1: failed at block 7 (input registers 95-194) after ", 7, "input registers 95-194",
         "Slave device or server failure", false},
        {{"--corrupt", "requests:10"}, "round 1: failed at block 10 (input registers 649-650) after ",
         10, "input registers 649-650", "Invalid data: an answer with transaction id 65290, not 10",
         true},
        // Late: the next request's answer is told apart from it by its
        // transaction id. Half a time-out past the time-out: the unit answers
        // the next request only after the late answer, still in its time.
        {{"--delay", "1500:requests:1"}, "round 1: failed at block 1 (coils 1-741) after ", 1,
         "coils 1-741", "Connection timed out", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault[0]);
        // A file each: --out appends.
        const std::string out = path("events" + c.fault[0] + ".ndjson");
        std::vector<std::string> args = {"poll", "--interval", "0", "--rounds", "2", "--timeout-ms", "1000", "--out", out};
        args.insert(args.end(), c.fault.begin(), c.fault.end());
        const ToolRun run = tool(args);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(holds(run.output, c.failed_line)) << run.output;
        EXPECT_TRUE(holds(run.output, std::string(" ms: ") + c.error + "\n")) << run.output;
        // The failed rounds' lines are not taken for completed ones.
        EXPECT_EQ(completed_rounds(run.output), c.recovers ? std::vector<int>{2} : std::vector<int>{}) << run.output;

        const std::vector<Json::Value> events = read_ndjson(out);
        const std::vector<Json::Value> rounds = events_named(events, "round");
        ASSERT_EQ(rounds.size(), 2u);
        EXPECT_EQ(rounds[0]["complete"], false);
        EXPECT_EQ(rounds[0]["failed_at"], c.failed_at);
        EXPECT_EQ(rounds[0]["request"], c.request);
        EXPECT_EQ(rounds[0]["error"], c.error);
        EXPECT_EQ(rounds[1]["complete"], c.recovers);
        EXPECT_EQ(events_named(events, "snapshot").size(), c.recovers ? 1u : 0u);
        EXPECT_EQ(events_named(events, "SendSP").size(), c.recovers ? 1u : 0u);
    }
}

TEST_F(Poll, alarms_that_come_and_go_are_told_once_each)
{
    // The fire alarm and a fan alarm come at once, the fire alarm goes.
    // Rounds a second apart, as the plug-in renders at most once a second.
    const std::string scenario = write_file("alarms.yaml",
                                            "- {at: 0.5, discrete_input: 1, value: 1}\n"
                                            "- {at: 0.5, discrete_input: 2, value: 1}\n"
                                            "- {at: 2.5, discrete_input: 1, value: 0}\n");
    const ToolRun run = tool({"poll", "--interval", "1", "--rounds", "5", "--scenario", scenario});
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::string> alarm_lines;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);)
        if (holds(line, "alarm became active: ") || holds(line, "alarm cleared: "))
            alarm_lines.push_back(line.substr(line.find("alarm")));
    ASSERT_EQ(alarm_lines.size(), 3u) << run.output;
    EXPECT_TRUE(holds(alarm_lines[0], "alarm became active: ")) << alarm_lines[0];
    EXPECT_TRUE(holds(alarm_lines[1], "alarm became active: ")) << alarm_lines[1];
    EXPECT_TRUE(holds(run.output, "alarm became active: 火警故障\n")) << run.output;
    EXPECT_EQ(alarm_lines[2], "alarm cleared: 火警故障");
    EXPECT_TRUE(holds(run.output, ", 2 alarms active\n")) << run.output;
    EXPECT_TRUE(completed_round(run.output, 5)) << run.output;
    EXPECT_TRUE(holds(run.output.substr(run.output.rfind("round 5: ")), ", 1 alarm active\n"))
        << run.output;
}

TEST_F(Poll, unit_served_by_simulate_over_tcp_fails_and_recovers_then_stops_cleanly)
{
    BackgroundUnit unit(dir(), {"--drop", "requests:3"});
    const ToolRun run = tool({"poll", "--tcp", unit.address(), "--interval", "0", "--rounds", "2",
                              "--timeout-ms", "1000"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_FALSE(holds(run.output, "built-in")) << run.output;
    EXPECT_TRUE(holds(run.output, "round 1: failed at block 3 (holding registers 3-127)")) << run.output;
    EXPECT_TRUE(completed_round(run.output, 2)) << run.output;

    EXPECT_EQ(unit.tool().stop(SIGINT), 130);
    EXPECT_TRUE(holds(unit.tool().output(), "stopped after 13 requests\n")) << unit.tool().output();
}

TEST_F(Poll, unit_on_a_serial_line_is_polled_over_rtu)
{
    NullModem cable;
    BackgroundTool unit({"simulate", "--rtu", cable.first(), "--slave", "7"}, path("unit.log"));
    unit.wait_for("; Ctrl-C stops it");
    const ToolRun run = tool({"poll", "--rtu", cable.second(), "--baud", "9600", "--parity", "N",
                              "--slave", "7", "--interval", "0", "--rounds", "2", "--out",
                              path("events.ndjson")});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(completed_round(run.output, 2)) << run.output;
    const std::vector<Json::Value> snapshots = events_named(read_ndjson(path("events.ndjson")), "snapshot");
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[1]["snapshot"]["开关机"], "开机");
    EXPECT_EQ(unit.stop(SIGTERM), 143);
}

// A nearly full disk: a round's outcome line (51 bytes) still fits, its
// calls and snapshot (some 21 kB) do not. The file may grow by 400 bytes
// (RLIMIT_FSIZE, its signal ignored: a full disk sends none).
TEST_F(Poll, a_nearly_full_disk_is_one_loss_however_many_short_lines_still_fit)
{
    constexpr std::size_t limit = 1 << 20, room = 400;
    const std::string out = write_file("events.ndjson", std::string(limit - room - 1, 'x') + "\n");
    const ToolRun run = shell("trap '' XFSZ; exec prlimit --fsize=" + std::to_string(limit) + " " +
                              TUNDREL_HOST_COMMAND " poll --interval 0 --rounds 12 --out '" + out + "'");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(completed_round(run.output, 12)) << run.output;
    EXPECT_EQ(count_of(run.output, "lines lost from now on"), 1u) << run.output;
    EXPECT_FALSE(holds(run.output, "writing again")) << run.output;
    EXPECT_TRUE(holds(run.output, " line(s) lost until the end\n")) << run.output;
    // Meanwhile outcome lines fitted between the rounds lost: one loss all the same.
    std::ifstream file(out);
    const std::string kept((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_GE(count_of(kept, "\"event\":\"round\""), 2u) << kept.substr(limit - room);
}

// Two masters on one bus would each read answers meant for the other: a
// serial port another program holds is refused at start, with or without
// --rounds, naming that program, and the one holding it polls on unharmed.
TEST_F(Poll, serial_port_in_use_is_refused_at_start_naming_its_holder)
{
    NullModem cable;
    BackgroundTool unit({"simulate", "--rtu", cable.first()}, path("unit.log"));
    unit.wait_for("; Ctrl-C stops it");
    BackgroundTool first(
        {"poll", "--rtu", cable.second(), "--interval", "0", "--timeout-ms", "5000"},
        path("first.log"));
    first.wait_for_round(1);

    const std::string poll = std::string(TUNDREL_HOST_COMMAND) + " poll --rtu " + cable.second();
    const std::string in_use = cable.second() + " is in use by process ";
    // Not waited for as a line that is down: the limit only ends a poll
    // that took the port after all.
    for (const std::string rounds : {" --rounds 1", ""}) {
        SCOPED_TRACE(rounds);
        const ToolRun second = shell("timeout 120 " + poll + rounds);
        EXPECT_EQ(second.status, 1) << second.output;
        EXPECT_TRUE(holds(second.output, "tundrel-host: error: rtu " + cable.second() +
                                             " 9600 8N1: " + in_use + std::to_string(first.pid())))
            << second.output;
    }
    first.wait_for_round(static_cast<int>(completed_rounds(first.output()).size()) + 2);
    EXPECT_FALSE(holds(first.output(), "failed")) << first.output();
    EXPECT_EQ(first.stop(SIGINT), 130);

    // A program that keeps others out by the kernel's exclusive mode alone,
    // without the lock, is found by its open descriptor; it keeps out
    // whoever lacks CAP_SYS_ADMIN.
    const int held = open(cable.second().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_EQ(ioctl(held, TIOCEXCL), 0);
    const ToolRun kept_out =
        shell((geteuid() == 0 ? "setpriv --bounding-set=-sys_admin " : "") + poll + " --rounds 1");
    close(held);
    EXPECT_EQ(kept_out.status, 1) << kept_out.output;
    EXPECT_TRUE(holds(kept_out.output, in_use + std::to_string(getpid()))) << kept_out.output;
}

TEST_F(Poll, stop_signal_ends_the_poll_between_rounds_with_its_status)
{
    for (const StopSignal& c : stop_signals) {
        SCOPED_TRACE(c.signal);
        // Without the stop, the next round would come in an hour.
        BackgroundTool poll({"poll", "--interval", "3600"}, path("poll.log"));
        poll.wait_for_round(1);
        EXPECT_EQ(poll.stop(c.signal), c.status);
        EXPECT_TRUE(holds(poll.output(), "tundrel-host: stopped\n")) << poll.output();
    }
}

TEST_F(Poll, unit_out_of_reach_is_named_before_the_plugin_is_loaded)
{
    RefusingPort closed;
    const std::string address = "127.0.0.1:" + std::to_string(closed.port);
    const ToolRun run = tool({"poll", "--tcp", address, "--rounds", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(holds(run.output, "tundrel-host: error: tcp " + address + ": Connection refused\n"))
        << run.output;
    EXPECT_FALSE(holds(run.output, "ini/yaml")) << run.output;
}

TEST_F(Poll, help_shows_the_options_and_wrong_options_are_named)
{
    const ToolRun help = tool({"poll", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(holds(help.output, "usage: tundrel-host poll [LINE] [options]")) << help.output;
    EXPECT_TRUE(holds(help.output, "--drop PICKS")) << help.output;

    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--tcp", "localhost"}, "--tcp wants [HOST]:PORT with a port of 0 to 65535, not 'localhost'"},
        {{"--tcp", "host:65536"}, "--tcp wants [HOST]:PORT with a port of 0 to 65535, not 'host:65536'"},
        {{"--rtu", "/dev/ttyS0", "--tcp", ":502"}, "give either --rtu or --tcp, not both"},
        {{"--baud", "19200"}, "--baud sets up a serial line: it needs --rtu"},
        {{"--rtu", "/dev/ttyS0", "--baud", "9601"}, "--baud must be one of 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600, not 9601"},
        {{"--rtu", "/dev/ttyS0", "--parity", "X"}, "--parity must be N, E or O, not 'X'"},
        {{"--rtu", "/dev/ttyS0", "--data-bits", "9"}, "--data-bits must be 5 to 8, not 9"},
        {{"--rtu", "/dev/ttyS0", "--stop-bits", "0"}, "--stop-bits must be 1 to 2, not 0"},
        {{"--slave", "248"}, "--slave must be 1 to 247, not 248"},
        {{"--timeout-ms", "0"}, "--timeout-ms must be 1 to 60000, not 0"},
        {{"--rounds", "0"}, "--rounds must be 1 or more"},
        {{"--interval", "-1"}, "--interval wants a number of 0 or more, not '-1'"},
        {{"--interval", "86401"}, "--interval must be at most 86400 seconds, a day"},
        {{"--tcp", ":502", "--drop", "every:2"}, "--scenario, --seed and the fault options shape the built-in simulated unit; they do not go with --rtu or --tcp"},
        {{"extra"}, "poll takes no argument 'extra'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        expect_usage_error("poll", c.args, c.message);
    }
}

}  // namespace
