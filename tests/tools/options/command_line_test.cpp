// What tundrel-host tells a user who asks for help or gives it something it
// cannot use.
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <string>
#include <vector>

namespace {

// Runs tundrel-host as a user would and compares its exit status and output with what is expected
// for help requests, unreadable or malformed files, settings of the wrong kind, denied access and
// a line that times out. Most tests write their input files, then walk a table with one run per
// row, and SCOPED_TRACE names the row that fails. The statuses differ by cause: 0 for success, 1
// for a run that failed, 78 for a site file that cannot be read. The fixture adds nothing to
// ToolTest, so the tests share no state through it.
class CommandLine : public ToolTest {};

TEST_F(CommandLine, every_command_answers_help_with_its_usage_and_status_zero)
{
    const struct {
        std::vector<std::string> args;
        const char* usage;
    } cases[] = {
        {{"--help"}, "usage: tundrel-host COMMAND [options]\n"},
        {{"-h"}, "usage: tundrel-host COMMAND [options]\n"},
        {{"poll", "--help"}, "usage: tundrel-host poll [LINE] [options]\n"},
        {{"simulate", "--help"}, "usage: tundrel-host simulate (--tcp [HOST]:PORT | --rtu DEVICE) [options]\n"},
        {{"write", "--help"}, "usage: tundrel-host write LINE [options] REGISTER VALUE...\n"},
        {{"check-rules", "--help"}, "usage: tundrel-host check-rules [options] FILE...\n"},
        {{"replay", "--help"}, "usage: tundrel-host replay [options] IMAGE...\n"},
        {{"scan", "--help"}, "usage: tundrel-host scan (--rtu DEVICE | --tcp [HOST]:PORT) [options]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ToolRun run = tool(c.args);
        EXPECT_EQ(run.status, 0) << run.output;
        // rfind() with position 0 can match only at the very start, so the usage must be the first
        // thing printed, ahead of any message.
        EXPECT_EQ(run.output.rfind(c.usage, 0), 0u) << run.output;
        EXPECT_FALSE(holds(run.output, "unknown option")) << run.output;
        EXPECT_TRUE(holds(run.output, "Exit status 2: the command line is wrong.\n"))
            << run.output;
    }
}

TEST_F(CommandLine, files_that_cannot_be_read_are_named_with_the_reason)
{
    const std::string image = write_file("a.img", std::string(2154, '\0'));
    const std::string missing = path("missing.yaml");
    // dir.yaml is made as a directory despite its name, so that reading it as a rule file fails
    // with "Is a directory".
    for (const char* site : {"yaml-site/ini", "ini-site/ini", "dir.yaml"})
        ASSERT_EQ(std::system(("mkdir -p " + path(site)).c_str()), 0);
    write_file("yaml-site/ini/tundrel.yaml", "ALARM:\n  火警故障: [0100001\n");
    // Well-formed INI, but with section ALARM alone, so the failure comes from looking up section
    // AI and not from parsing.
    write_file("ini-site/ini/tundrel.ini", "[ALARM]\n火警故障=0100001\n");
    ASSERT_EQ(std::system(("mkdir -p " + path("deep-site/ini")).c_str()), 0);
    write_file("deep-site/ini/tundrel.yaml", "ALARM:\n  火警故障: " + std::string(1000, '['));
    const std::string deep_settings = write_file("deep.json", std::string(2000, '['));
    // The messages are looked for as substrings, so the yaml-cpp row can stop after the line
    // number. In bad.json the closing brace is the 7th character, where a value was due, hence
    // column 7. The HTTP row asks for an address from a range reserved for documentation, which a
    // machine does not normally own, so binding to it fails.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"replay", "--settings", dir(), image}, 1,
         "tundrel-host: error: cannot read settings file " + dir() + ": Is a directory\n"},
        {{"replay", "--settings", path("none.json"), image}, 1,
         "tundrel-host: error: cannot read settings file " + path("none.json") +
             ": No such file or directory\n"},
        {{"replay", "--settings", deep_settings, image}, 1,
         "tundrel-host: error: settings file " + deep_settings +
             " is not JSON: nested more than 1000 deep\n"},
        {{"replay", dir()}, 1, "tundrel-host: error: cannot read image " + dir() + ": Is a directory\n"},
        {{"replay", "--out", dir(), image}, 1, "tundrel-host: error: cannot write " + dir() + ": Is a directory\n"},
        {{"replay", "--settings", write_file("bad.json", "{\"a\": }"), image}, 1,
         "tundrel-host: error: settings file " + path("bad.json") +
             " is not JSON: line 1, column 7: Syntax error: value, object or array expected.\n"},
        {{"poll", "--rounds", "1", "--http", "192.0.2.1:0"}, 1,
         "tundrel-host: error: cannot serve HTTP on 192.0.2.1:0: Cannot assign requested address\n"},
        {{"check-rules", missing}, 1,
         missing + ": error: cannot read: No such file or directory\n"},
        {{"check-rules", path("dir.yaml")}, 1, path("dir.yaml") + ": error: cannot read: Is a directory\n"},
        {{"replay", "--dir", path("yaml-site"), image}, 1,
         "tundrel-host: error: rule file " + path("yaml-site") + "/ini/tundrel.yaml: yaml-cpp: error at line 3"},
        {{"replay", "--dir", path("deep-site"), image}, 1,
         "tundrel-host: error: rule file " + path("deep-site") +
             "/ini/tundrel.yaml: nested too deep (500 levels by line 2)\n"},
        // Rule mode 1 needs section AI of an INI file.
        {{"replay", "--dir", path("ini-site"), image}, 1,
         "tundrel-host: error: rule file " + path("ini-site") + "/ini/tundrel.ini: No such node (AI)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const ToolRun run = tool(c.args);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(holds(run.output, c.message)) << run.output;
    }
}

TEST_F(CommandLine, settings_of_the_wrong_kind_are_warned_about_once_and_still_taken_so)
{
    const std::string image = write_file("a.img", std::string(2154, '\0'));
    // The threshold row gives four warnings: in member a, UpValue is not a number and LowValue
    // comes without its two companions; b has no ID; c is not an object.
    const struct {
        const char* settings;
        std::vector<std::string> warnings;
        const char* plugin_says;  // the plug-in still takes the value its way
    } cases[] = {
        {R"({"appSetting": {"b_mode": "three"}})",
         {"\"appSetting\"/\"b_mode\" \"three\" is taken as rule mode 0, which evaluates nothing"},
         "b_mode_:0\n"},
        {R"({"appSetting": {"b_mode": 4}})",
         {"\"appSetting\"/\"b_mode\" 4 is no rule mode (1, 2, 3 or 5): nothing is evaluated"},
         "b_mode_:4\n"},
        {R"({"appSetting": [5]})", {"\"appSetting\" is an array, not an object: ignored, the rule mode stays 1"},
         "test ini/yaml:./ini/ostrilo/tundrel.ini\n"},
        {R"({"appSetting": {"b_mode": "5"}, "thresholdSetting": {
             "a": {"ID": "X", "SignalName": "回风温度当前值", "UpValue": "high", "UpReconverValue": 28,
                   "UpAlarmLevel": "2", "LowValue": 10},
             "b": {"SignalName": "回风湿度当前值"},
             "c": 7}})",
         {"\"thresholdSetting\" member \"a\" \"UpValue\" \"high\" is taken as 0",
          "\"thresholdSetting\" member \"a\" gives only part of \"LowValue\", \"LowReconverValue\" and "
          "\"LowAlarmLevel\": that limit is skipped",
          "\"thresholdSetting\" member \"b\" has no usable \"ID\": skipped",
          "\"thresholdSetting\" member \"c\" is a whole number, not an object: skipped"},
         "b_mode_:5\n"},
        {R"({"hostSetting": {"alarm_levels": {"A1": "3"}, "alarm_thresholds": [],
                             "ao_settings": {"0106001011": {"abs_enable": true, "abs_band": "2"}}}})",
         {"\"hostSetting\"/\"alarm_thresholds\" is an array, not an object: ignored",
          "\"hostSetting\"/\"alarm_levels\" member \"A1\" is a text, not a whole number: ignored",
          "\"hostSetting\"/\"ao_settings\" member \"0106001011\" \"abs_band\" is a text, not a number: ignored",
          "\"hostSetting\"/\"ao_settings\" member \"0106001011\" \"abs_enable\" is no field of an "
          "analogue report setting: ignored"},
         "rvSize is 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        const std::string settings = write_file("settings.json", c.settings);
        // The image is passed twice, so a warning repeated for the second image would be counted
        // as 2 and fail.
        const ToolRun run = tool({"replay", "--settings", settings, image, image});
        EXPECT_EQ(run.status, 0) << run.output;
        for (const std::string& warning : c.warnings)
            EXPECT_EQ(count_of(run.output, "tundrel-host: settings file " + settings + ": warning: " + warning + "\n"), 1u)
                << run.output;
        // The total must match as well, so a warning beyond the listed ones fails the row.
        EXPECT_EQ(count_of(run.output, ": warning: "), c.warnings.size()) << run.output;
        EXPECT_TRUE(holds(run.output, c.plugin_says)) << run.output;
    }
    // The rule mode may be given as digits in a text, so "3" draws no warning, whereas an alarm
    // level must be a number: the "3" in the table is warned about, the 2 here is not.
    const std::string clean = write_file("clean.json", R"({"appSetting": {"b_mode": "3"}, "hostSetting": {"alarm_levels": {"A1": 2}}})");
    const ToolRun run = tool({"replay", "--settings", clean, image});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(holds(run.output, "warning")) << run.output;
}

// Run as root: the serial "device" is opened as user nobody.
TEST_F(CommandLine, files_not_open_to_the_service_user_get_advice_that_helps)
{
    if (getuid() != 0 || std::system("command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "needs root and setpriv";
    // The user nobody has to be able to enter the test's directory; otherwise the refusal would
    // come from the path and not from the mode of the file under test.
    ASSERT_EQ(chmod(dir().c_str(), 0755), 0);
    // The build tree may sit where nobody cannot enter (a home folder, a
    // mktemp -d folder): nobody runs the program installed in a prefix of the
    // test's own that every user may enter, as a service's user would.
    const std::string prefix = path("prefix");
    const ToolRun install = shell("cmake --install " + std::string(TUNDREL_BUILD_DIR) + " --prefix " + prefix);
    ASSERT_EQ(install.status, 0) << install.output;
    // --clear-groups drops the groups inherited from root, so that a leftover membership cannot
    // open a device whose group may read it.
    const std::string as_nobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups " +
                                  std::string(TUNDREL_EMULATOR) + " " + prefix + "/bin/tundrel-host";
    // Both modes end in 0, so nobody, who is neither the owner nor in the group, is refused in all
    // three rows. Only dialout is a group to join; the rows for root and tty must say that there
    // is none.
    const struct {
        const char* group;
        mode_t mode;
        std::string advice;
    } cases[] = {
        {"root", 0600, "is root:root with mode 0600, no group to join for a serial line: give the adapter group "
                       "dialout and mode 0660 with a udev rule"},
        {"tty", 0660, "is root:tty with mode 0660, no group to join for a serial line: "},
        {"dialout", 0660, ", join its group dialout (sudo usermod -aG dialout $USER), then log in again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        const std::string device = write_file(std::string("tty-") + c.group, "");
        ASSERT_EQ(std::system(("chgrp " + std::string(c.group) + " " + device).c_str()), 0);
        ASSERT_EQ(chmod(device.c_str(), c.mode), 0);
        const ToolRun run = shell(as_nobody + " poll --rounds 1 --rtu " + device);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_TRUE(holds(run.output, " 9600 8N1: Permission denied; ")) << run.output;
        EXPECT_TRUE(holds(run.output, c.advice)) << run.output;
        // The two kinds of advice exclude each other: a dialout device must not bring up udev, the
        // others must not suggest joining the group. Wrapping one side in std::string makes ==
        // compare the text, where two const char* would compare addresses.
        EXPECT_FALSE(holds(run.output, c.group == std::string("dialout") ? "udev" : "join its group")) << run.output;
    }

    // A site file kept from the service's user, as an old example advised.
    const std::string site = write_file("site.yaml", "interval: 0\n");
    ASSERT_EQ(chmod(site.c_str(), 0600), 0);
    // A device that cannot be opened ends the run with 1, but an unreadable site file with 78,
    // which is EX_CONFIG in sysexits.h.
    const ToolRun run = shell(as_nobody + " poll --rounds 1 --config " + site);
    // A configuration error: restarting the service would not mend it.
    EXPECT_EQ(run.status, 78) << run.output;
    EXPECT_TRUE(holds(run.output, "cannot read the site file: Permission denied (the service must read it: "
                                  "mode 0644, and the MQTT password in a file of its own)"))
        << run.output;
}

TEST_F(CommandLine, first_time_out_on_a_line_says_what_usually_causes_it_once)
{
    // Dropping function 1, Read Coils in Modbus, makes the first block time out, so the three
    // rounds fail alike at block 1. The failure is therefore logged three times, while the hint
    // about the slave id must appear once.
    const ToolRun run = tool({"poll", "--drop", "function:1", "--rounds", "3", "--interval", "0",
                              "--timeout-ms", "100"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(count_of(run.output, "failed at block 1 (coils 1-741)"), 3u) << run.output;
    EXPECT_EQ(count_of(run.output, "tundrel-host: no answer from slave 1 within 100 ms. Usually the "
                                   "slave id (--slave) is not the unit's"),
              1u)
        << run.output;
}

}  // namespace
