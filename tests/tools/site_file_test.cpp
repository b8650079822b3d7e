// poll --config: a site file says what the command line can, the command line
// overrides it, and a wrong key or value is named with its place.
#include "background_tool.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Drives the poll command with site files written for each test and checks its exit status and
// output. One test polls a live simulated unit to show which settings take effect. The other feeds
// in faulty files, one mistake each, and looks for the message that places it. Every file goes to
// the fixture's directory, which relative names in a site file also refer to.
class SiteFile : public ToolTest {};

TEST_F(SiteFile, says_what_the_command_line_says_and_the_command_line_wins)
{
    BackgroundUnit unit(dir(), {"--slave", "7"});
    // Relative paths are taken from the site file's directory, wherever
    // poll runs.
    const std::string site = write_file("site.yaml",
                                        "line:\n"
                                        "  tcp: " + unit.address() + "\n"
                                        "  slave: 7\n"
                                        "  timeout-ms: 300\n"
                                        "interval: 0\n"
                                        "rounds: 3\n"
                                        "out: events.ndjson\n");
    // The file's 3 rounds compete with the option's 2, and the checks on rounds 2 and 3 below show
    // that the option wins.
    const ToolRun run = tool({"poll", "--config", site, "--rounds", "2"});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(holds(run.output, "round 2: complete in ")) << run.output;
    EXPECT_FALSE(holds(run.output, "round 3:")) << run.output;
    EXPECT_FALSE(holds(run.output, "built-in")) << run.output;
    // 16 records for each of two rounds make 32, found where the relative out name should lead.
    EXPECT_EQ(read_ndjson(path("events.ndjson")).size(), 2u * 16);
}

TEST_F(SiteFile, wrong_keys_and_values_are_named_with_file_line_and_the_key_meant)
{
    const struct {
        const char* content;
        // Starts with the line at fault: buad is on the third line of its file, so its message
        // starts with "3:". Only a part of the output has to match, so "not YAML: " leaves the
        // parser's own words open.
        const char* message;  // after "FILE:"
    } cases[] = {
        {"line:\n  tcp: :502\n  buad: 9600\n", "3: unknown key line.buad; did you mean \"line.baud\"?"},
        {"interval: 5\nbaud: 9600\n", "2: unknown key baud; did you mean \"line.baud\"?"},
        {"intervall: 5\n", "1: unknown key intervall; did you mean \"interval\"?"},
        {"mqtt-brocker: x\n", "1: unknown key mqtt-brocker\n"},
        {"line:\n  slave: seven\n", "2: line.slave wants a whole number, not 'seven'"},
        {"interval: soon\n", "1: interval wants a number, not 'soon'"},
        {"line:\n  slave: [1, 2]\n", "2: line.slave wants a whole number, not a list"},
        {"device:\n  dir:\n    a: b\n", "3: device.dir wants a path, not keys with values"},
        {"line: /dev/ttyUSB0\n", "1: line wants keys with values"},
        {"- interval\n", "1: the site file wants keys with values"},
        {"line: {rtu: /dev/ttyUSB0\n", "2: not YAML: "},
        {"mqtt:\n  writes:\n    8: {min: 160}\n", "3: mqtt.writes wants registers like 8=160-320,13 or {8: {min: 160, max: 320}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        const std::string site = write_file("site.yaml", c.content);
        const ToolRun run = tool({"poll", "--config", site, "--rounds", "1"});
        // A wrong site file ends the run with the general failure status 1.
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(holds(run.output, "tundrel-host: error: " + site + ":" + c.message)) << run.output;
    }

    const ToolRun missing = tool({"poll", "--config", path("none.yaml")});
    EXPECT_EQ(missing.status, 1);
    // A file that cannot be read has no line to name, so the reason follows the path directly.
    EXPECT_TRUE(holds(missing.output, path("none.yaml") + ": cannot read the site file")) << missing.output;
}

}  // namespace
