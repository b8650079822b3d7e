// tundrel-host simulate: what it takes on its command line. Serving is
// shown by the poll and write tests, which run against it.
#include "background_tool.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs simulate with command lines it must refuse, a scenario it cannot play, a call for help and
// the stop signals, and checks exit status and wording. The first three kinds of run end by
// themselves, so one finished ToolRun holds all there is to check. The signal test instead keeps a
// BackgroundUnit serving and must stop it before it reads the last line of output. The tests share
// no state: each gets its own fixture.
class Simulate : public ToolTest {};

TEST_F(Simulate, wrong_endpoints_and_fault_picks_are_named_before_serving)
{
    // Each row breaks one rule, and all but the first name an endpoint, so that the missing
    // endpoint does not hide the fault meant. Port 0 lets the kernel choose a free port, so a row
    // accepted by mistake would not clash with a port in use. Picks are checked part by part:
    // requests:3,,7 has an empty middle item, quoted as '', and in every:5+function:200 the first
    // pick passes while 200 exceeds 127.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "simulate needs --tcp [HOST]:PORT or --rtu DEVICE"},
        {{"--tcp", ":0", "--drop", "every:0"}, "--drop every:0: every wants a whole number from 1 to 4294967295, not '0'"},
        {{"--tcp", ":0", "--drop", "every"}, "--drop every: 'every' is not NAME:VALUE"},
        {{"--tcp", ":0", "--drop", "often:2"}, "--drop often:2: 'often' picks nothing (every, rate, requests, function, during)"},
        {{"--tcp", ":0", "--corrupt", "rate:1.5"}, "--corrupt rate:1.5: rate wants a chance above 0 and at most 1, not '1.5'"},
        {{"--tcp", ":0", "--drop", "requests:3,,7"}, "--drop requests:3,,7: requests wants a whole number from 1 to 4294967295, not ''"},
        {{"--tcp", ":0", "--drop", "function:3@70000"}, "--drop function:3@70000: @ADDRESS wants a whole number from 0 to 65535, not '70000'"},
        {{"--tcp", ":0", "--drop", "every:5+function:200"}, "--drop every:5+function:200: function wants a whole number from 1 to 127, not '200'"},
        {{"--tcp", ":0", "--exception", "every:2"}, "--exception every:2: CODE wants a whole number from 1 to 255, not 'every'"},
        {{"--tcp", ":0", "--exception", "4"}, "--exception 4: '4' lacks its PICKS"},
        {{"--tcp", ":0", "--delay", "70000:every:1"}, "--delay 70000:every:1: MS wants a whole number from 0 to 60000, not '70000'"},
        {{"--tcp", ":0", "--seed", "-1"}, "--seed wants a whole number from 0 to 4294967295, not '-1'"},
        {{"--tcp", ":0", "--timeout-ms", "100"}, "unknown option --timeout-ms"},
        {{"--tcp", ":0", "--drop", "during:5"}, "--drop during:5: during wants FROM-[UNTIL], not '5'"},
        {{"--tcp", ":0", "--drop", "during:9-3"}, "--drop during:9-3: during's UNTIL must come after its FROM, not '9-3'"},
        {{"--tcp", ":0", "--slave", "3", "--slaves", "1-2"}, "give either --slave or --slaves, not both"},
        {{"--tcp", ":0", "--slaves", "1,2,1"}, "--slaves names 1 twice"},
        {{"--tcp", ":0", "--slaves", "0-3"}, "--slaves wants addresses from 1 to 247, not '0-3'"},
        {{"--tcp", ":0", "--slaves", "1-3", "--slave-fault", "4:drop:every:1"}, "--slave-fault 4:drop:every:1: no simulated unit at address 4"},
        {{"--tcp", ":0", "--slave-fault", "1:hang:every:1"}, "--slave-fault 1:hang:every:1: 'hang' is no misbehaviour (drop, exception, corrupt, delay)"},
        {{"--tcp", ":0", "--slave-fault", "1:delay:every:1"}, "--slave-fault 1:delay:every:1: MS wants a whole number from 0 to 60000, not 'every'"},
        {{"--tcp", ":0", "--slave-scenario", "x.yaml"}, "--slave-scenario x.yaml: wants SLAVES:FILE"},
        {{"--tcp", ":0", "--slave-fault", "3"}, "--slave-fault 3: wants SLAVES:KIND:[PARAMETER:]PICKS"},
    };
    for (const auto& c : cases) {
        // All rows fail at the same source lines; the trace tells which one did.
        SCOPED_TRACE(c.message);
        const ToolRun run = expect_usage_error("simulate", c.args, c.message);
        // The refusal must come before the port is opened, so no word of listening may appear.
        EXPECT_FALSE(holds(run.output, "listening")) << run.output;
    }
}

TEST_F(Simulate, scenario_that_cannot_run_is_named_with_its_action)
{
    // The first action is good and the second names register 400, so "action 2" in the message
    // shows that actions are counted from 1 and that the bad one is blamed, not the file as a
    // whole.
    const std::string scenario = write_file("s.yaml", "- {at: 1, input_register: 7, value: 300}\n"
                                                      "- {at: 2, input_register: 400, value: 1}\n");
    // The options themselves are right here and the file's content is wrong, so status and message
    // are checked directly instead of through expect_usage_error.
    const ToolRun run = tool({"simulate", "--tcp", ":0", "--scenario", scenario});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(holds(run.output, "tundrel-host: error: " + scenario +
                                      ": action 2: input_register 400 is outside the unit's map\n"))
        << run.output;
}

TEST_F(Simulate, help_describes_the_fault_picks)
{
    const ToolRun run = tool({"simulate", "--help"});
    EXPECT_EQ(run.status, 0);
    // Looks for key phrases rather than the whole text, so the help can be reworded around them; a
    // failure prints the phrase that is gone.
    for (const char* part : {"usage: tundrel-host simulate", "every:N", "rate:P", "requests:N,N,...",
                             "function:F[@ADDRESS]", "--exception CODE:PICKS", "--delay MS:PICKS"})
        EXPECT_TRUE(holds(run.output, part)) << part;
}

TEST_F(Simulate, stop_signal_ends_serving_with_the_status_poll_gives)
{
    // The expected statuses follow the shell's rule of 128 plus the signal number: SIGTERM is 15,
    // hence the 143 that other tests here expect.
    for (const StopSignal& c : stop_signals) {
        SCOPED_TRACE(c.signal);
        // One signal ends the process, so each needs a unit of its own.
        BackgroundUnit unit(dir());
        EXPECT_EQ(unit.tool().stop(c.signal), c.status);
        // Nothing connected, hence 0 requests. The line also shows that the tool closed down in
        // order, since a process killed outright could not have printed it.
        EXPECT_TRUE(holds(unit.tool().output(), "tundrel-host: stopped after 0 requests\n"))
            << unit.tool().output();
    }
}

}  // namespace
