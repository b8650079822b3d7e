// tundrel-host poll --snmp as an AgentX sub-agent of a real snmpd, read
// through the master agent with SNMPv3 authPriv: the walked tables hold the
// unit's snapshot, alarm changes and lost units arrive at snmptrapd as
// notifications, the sub-agent comes back by itself after snmpd restarts
// and lists its MIB in sysORTable each time, a GET outside its objects is
// told from one of an instance not there, and it leaves no state behind.
#include "background_tool.h"
#include "snmp_daemons.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// TUNDREL-MIB below the documentation enterprise number the MIB is rooted at.
const std::string mib = ".1.3.6.1.4.1.32473";
const std::string unit_entry = mib + ".1.1.1";
const std::string alarm_entry = mib + ".1.2.1";
const std::string alarm_raised = mib + ".0.1";
const std::string alarm_cleared = mib + ".0.2";
const std::string unit_unreachable = mib + ".0.3";
const std::string unit_reachable = mib + ".0.4";
// Alarm point 2 (火警故障) rides on discrete input 1.
constexpr int fire_point = 2;

constexpr auto patience = std::chrono::seconds(60);

// sysORTable's sysORID column, where agents list the MIB modules they serve.
const std::string sys_or_id = ".1.3.6.1.2.1.1.9.1.2";

// "OID value" lines of snmpwalk -Oq, by OID; strings keep their quotes.
std::map<std::string, std::string> walked(const std::string& output)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t space = line.find(' ');
        // A walk finding nothing says so: "No Such Object ...", "No more variables ...".
        if (!line.empty() && line[0] == '.' && space != std::string::npos &&
            line.compare(space, 4, " No ") != 0)
            values[line.substr(0, space)] = line.substr(space + 1);
    }
    return values;
}

std::string tenths(const Json::Value& reading)
{
    return std::to_string(std::lround(reading.asDouble() * 10));
}

class Snmp : public ToolTest {
protected:
    void SetUp() override
    {
#ifndef TUNDREL_SNMP_BUILT
        GTEST_SKIP() << "tundrel-host is built without SNMP here";
#endif
        if (!snmp_daemons_installed())
            GTEST_SKIP() << "snmpd, snmptrapd and snmpwalk are not installed "
                            "(scripts/install-deps.sh --tests)";
        ToolTest::SetUp();
        daemons_ = std::make_unique<SnmpDaemons>(dir());
    }

    std::vector<std::string> poll(std::vector<std::string> more) const
    {
        std::vector<std::string> args = {"poll", "--snmp", "--snmp-socket",
                                         daemons_->agentx_socket()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    std::map<std::string, std::string> walk(const std::string& oid) const
    {
        const ToolRun run = shell(daemons_->command("snmpwalk") + " -Oq " + oid);
        EXPECT_EQ(run.status, 0) << run.output;
        return walked(run.output);
    }

    // Waits until the trap log holds every part on one notification's line,
    // after the first `from` characters; the position past that line, or
    // npos after the limit.
    std::size_t wait_for_trap(const std::vector<std::string>& parts, std::size_t from = 0) const
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            const std::string traps = daemons_->traps();
            std::istringstream lines(traps.substr(std::min(from, traps.size())));
            std::string line;
            std::size_t at = from;
            while (std::getline(lines, line)) {
                at += line.size() + 1;
                bool all = true;
                for (const std::string& part : parts)
                    all = all && holds(line, part);
                if (all)
                    return at;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "no notification with " << parts[0] << " in:\n" << traps;
                return std::string::npos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // Waits until the master agent's sysORTable lists TUNDREL-MIB; false
    // after the limit.
    bool wait_for_sys_or_entry() const
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            for (const auto& [row, id] : walk(sys_or_id))
                if (id == mib)
                    return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::unique_ptr<SnmpDaemons> daemons_;
};

TEST_F(Snmp, walked_tables_hold_the_units_last_snapshot_through_the_master_agent_with_v3_auth_priv)
{
    // One round, then none for a minute: the snapshot stays the last one.
    const std::string scenario =
        write_file("fire.yaml", "- {at: 0, discrete_input: 1, value: 1}\n");
    BackgroundTool poller(poll({"--data-id", "7", "--interval", "60", "--scenario", scenario,
                                "--out", path("events.ndjson")}),
                          path("poll.log"));
    poller.wait_for("snmp: sub-agent registered with the master agent at " +
                    daemons_->agentx_socket());
    poller.wait_for("round 1: ");
    Json::Value snapshot;
    for (const Json::Value& event : read_ndjson(path("events.ndjson")))
        if (event["event"] == "snapshot")
            snapshot = event["snapshot"];
    ASSERT_TRUE(snapshot.isObject()) << poller.output();

    const std::map<std::string, std::string> units = walk(unit_entry);
    const std::map<std::string, std::string> expected = {
        {".2.1", "\"7\""},
        {".3.1", "7"},
        {".5.1", "1"},  // reachable
        {".7.1", tenths(snapshot["回风温度当前值"])},
        {".8.1", tenths(snapshot["回风湿度当前值"])},
        {".9.1", tenths(snapshot["送风温度当前值"])},
        {".10.1", tenths(snapshot["送风湿度当前值"])},
        {".11.1", tenths(snapshot["回风温度设定目标值"])},
        {".12.1", tenths(snapshot["回风湿度设定目标值"])},
        {".13.1", snapshot["开关机"] == "开机" ? "2" : "1"},
        {".14.1", "1"},  // the fire alarm alone
    };
    for (const auto& [column, value] : expected) {
        const auto found = units.find(unit_entry + column);
        ASSERT_NE(found, units.end()) << column;
        EXPECT_EQ(found->second, value) << column;
    }
    EXPECT_EQ(units.size(), 13u);  // with the line's name and the round's age

    const std::map<std::string, std::string> alarms = walk(alarm_entry);
    EXPECT_EQ(alarms.size(), 3u * 166);
    const Json::Value& states = snapshot["AlertArray"];
    int active = 0;
    for (int point = 1; point <= 166; ++point) {
        const std::string row = ".1." + std::to_string(point);
        const auto found = alarms.find(alarm_entry + ".3" + row);
        ASSERT_NE(found, alarms.end()) << point;
        active += found->second == "1";
        EXPECT_TRUE(holds(alarms.at(alarm_entry + ".4" + row), "07 "))
            << alarms.at(alarm_entry + ".4" + row);
    }
    EXPECT_EQ(active, 1);
    EXPECT_EQ(alarms.at(alarm_entry + ".3.1." + std::to_string(fire_point)), "1");
    EXPECT_TRUE(states["火警故障"].asBool());

    // The master agent's access control decides: the user is authPriv only.
    const ToolRun weaker =
        shell(daemons_->command("snmpget", "authNoPriv") + " " + unit_entry + ".5.1");
    EXPECT_FALSE(holds(weaker.output, unit_entry + ".5.1 = INTEGER: 1")) << weaker.output;
    EXPECT_EQ(poller.stop(), 130);
}

TEST_F(Snmp, an_alarm_that_comes_and_goes_arrives_as_two_notifications_naming_unit_and_point)
{
    // Late enough to come after the sub-agent registered, even under load.
    const std::string scenario =
        write_file("fire.yaml", "- {at: 4, discrete_input: 1, value: 1}\n"
                                "- {at: 6, discrete_input: 1, value: 0}\n");
    BackgroundTool poller(poll({"--data-id", "7", "--interval", "0.2", "--scenario", scenario}),
                          path("poll.log"));
    const std::string instance = ".1." + std::to_string(fire_point);
    const std::size_t raised =
        wait_for_trap({"OID: " + alarm_raised, alarm_entry + ".3" + instance + " = INTEGER: 1",
                       unit_entry + ".2.1 = STRING: \"7\"", alarm_entry + ".2" + instance});
    ASSERT_NE(raised, std::string::npos) << poller.output();
    EXPECT_NE(
        wait_for_trap({"OID: " + alarm_cleared, alarm_entry + ".3" + instance + " = INTEGER: 2"},
                      raised),
        std::string::npos);
    // Each change once; no point was active at the first round.
    poller.wait_for("alarm cleared: 火警故障");
    EXPECT_EQ(count_of(daemons_->traps(), "OID: " + alarm_raised), 1u) << daemons_->traps();
    EXPECT_EQ(count_of(daemons_->traps(), "OID: " + alarm_cleared), 1u) << daemons_->traps();
    EXPECT_EQ(poller.stop(), 130);
}

TEST_F(Snmp, a_unit_gone_shows_unreachable_without_readings_and_is_announced_going_and_coming_back)
{
    auto unit = std::make_unique<BackgroundUnit>(dir());
    const std::string address = unit->address();
    BackgroundTool poller(
        poll({"--tcp", address, "--data-id", "7", "--interval", "0.2", "--timeout-ms", "300"}),
        path("poll.log"));
    poller.wait_for("snmp: sub-agent registered");
    poller.wait_for("round 2: ");
    EXPECT_EQ(walk(unit_entry + ".7").size(), 1u);

    unit.reset();  // SIGKILL: the line is lost, and with it the unit
    poller.wait_for("line down: tcp " + address);
    const std::size_t gone =
        wait_for_trap({"OID: " + unit_unreachable, unit_entry + ".5.1 = INTEGER: 3"});
    ASSERT_NE(gone, std::string::npos) << poller.output();
    const std::map<std::string, std::string> units = walk(unit_entry);
    EXPECT_EQ(units.at(unit_entry + ".5.1"), "3");    // lineDown
    EXPECT_EQ(units.count(unit_entry + ".7.1"), 0u);  // no stale reading served as current
    EXPECT_EQ(units.count(unit_entry + ".14.1"), 0u);
    EXPECT_TRUE(walk(alarm_entry).empty());

    BackgroundTool restarted({"simulate", "--tcp", address}, path("unit2.log"));
    restarted.wait_for("; Ctrl-C stops it");
    EXPECT_NE(wait_for_trap({"OID: " + unit_reachable, unit_entry + ".5.1 = INTEGER: 1"}, gone),
              std::string::npos)
        << poller.output();
    EXPECT_EQ(walk(alarm_entry).size(), 3u * 166);
    EXPECT_EQ(poller.stop(), 130);
}

TEST_F(Snmp, a_unit_silent_on_a_live_line_shows_unreachable_and_is_announced)
{
    BackgroundUnit unit(dir(), {"--drop", "every:1"});
    BackgroundTool poller(poll({"--tcp", unit.address(), "--data-id", "7", "--interval", "0.2",
                                "--timeout-ms", "200"}),
                          path("poll.log"));
    ASSERT_NE(wait_for_trap({"OID: " + unit_unreachable, unit_entry + ".5.1 = INTEGER: 2"}),
              std::string::npos)
        << poller.output();
    const std::map<std::string, std::string> units = walk(unit_entry);
    EXPECT_EQ(units.at(unit_entry + ".5.1"), "2");    // unreachable, the line up
    EXPECT_EQ(units.count(unit_entry + ".6.1"), 0u);  // no round ever completed
    EXPECT_EQ(units.count(unit_entry + ".7.1"), 0u);
    EXPECT_FALSE(holds(poller.output(), "line down")) << poller.output();
    EXPECT_EQ(poller.stop(), 130);
}

TEST_F(Snmp, the_sub_agent_registers_again_by_itself_when_snmpd_restarts_and_says_so_once_each_way)
{
    BackgroundTool poller(poll({"--data-id", "7", "--interval", "0.2"}), path("poll.log"));
    const std::string registered = "snmp: sub-agent registered";
    poller.wait_for(registered);
    poller.wait_for("round 1: ");
    EXPECT_TRUE(wait_for_sys_or_entry());

    daemons_->stop_master();
    poller.wait_for("snmp: master agent lost");
    // Several attempts to reach it pass while it is away.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    daemons_->start_master();
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (count_of(poller.output(), registered) < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Its MIB is listed again with the new master agent.
    EXPECT_TRUE(wait_for_sys_or_entry());
    const std::string said = poller.output();
    EXPECT_EQ(count_of(said, registered), 2u) << said;
    EXPECT_EQ(count_of(said, "snmp: master agent lost"), 1u) << said;
    EXPECT_EQ(count_of(said, "snmp: "), 3u) << said;  // nothing of the library's own
    EXPECT_EQ(walk(unit_entry + ".5").at(unit_entry + ".5.1"), "1");
    EXPECT_EQ(poller.stop(), 130);
}

TEST_F(Snmp, a_get_of_no_object_is_no_such_object_and_the_sub_agent_keeps_no_state)
{
    // Where net-snmp would keep its state, were the sub-agent to write any.
    const std::string state = path("agent-state");
    setenv("SNMP_PERSISTENT_DIR", state.c_str(), 1);
    BackgroundTool poller(poll({"--data-id", "7", "--interval", "60"}), path("poll.log"));
    unsetenv("SNMP_PERSISTENT_DIR");
    poller.wait_for("snmp: sub-agent registered");
    poller.wait_for("round 1: ");

    const struct {
        std::string oid;
        const char* answer;
    } gets[] = {
        {unit_entry + ".1.1", "No Such Object"},    // tundrelUnitIndex, not-accessible
        {alarm_raised, "No Such Object"},           // a notification
        {unit_entry + ".2.2", "No Such Instance"},  // no second unit
        {unit_entry + ".2.1", "STRING: \"7\""},
    };
    for (const auto& get : gets) {
        const ToolRun run = shell(daemons_->command("snmpget") + " " + get.oid);
        EXPECT_TRUE(holds(run.output, get.oid + " = " + get.answer)) << run.output;
    }
    EXPECT_NE(access(state.c_str(), F_OK), 0) << state << " was made";
    EXPECT_EQ(poller.stop(), 130);
}

}  // namespace
