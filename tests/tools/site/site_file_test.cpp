// poll --config: a site file says what the command line can, the command line
// overrides it, and a wrong key or value is named with its place.
#include "background_tool.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the real poll command on small YAML site files and judges it from outside, by exit status,
// printed text and the ndjson file it writes. The accepting tests start a simulated unit first and
// put its address into the file or on the command line, so a round can complete. The refusing
// tests need no unit: they go through tables of file contents and expected messages. Files are
// written to the fixture's directory, which is also where relative names inside a site file are
// looked up.
class SiteFile : public ToolTest {};

TEST_F(SiteFile, says_what_the_command_line_says_and_the_command_line_wins)
{
    // The unit answers as slave 7, so a round completes only if the file's slave setting reaches
    // the poll.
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
    // The file asks for 3 rounds and the option for 2, so the count that runs shows which of them
    // wins.
    const ToolRun run = tool({"poll", "--config", site, "--rounds", "2"});
    // An assertion rather than an expectation: the checks below read what a successful run leaves,
    // and would only add noise after a failed one.
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(completed_round(run.output, 2)) << run.output;
    EXPECT_FALSE(holds(run.output, "round 3:")) << run.output;
    EXPECT_FALSE(holds(run.output, "built-in")) << run.output;
    // Each round of this unit is expected to give 16 records, so two rounds leave 32. Finding them
    // at this path also shows that the relative out name was resolved against the site file's
    // directory.
    EXPECT_EQ(read_ndjson(path("events.ndjson")).size(), 2u * 16);
}

// Covers where a command-line option may reach into the file: it can replace the whole line or
// adjust the only one, but is refused where it would be ambiguous or would have no effect.
TEST_F(SiteFile, line_on_the_command_line_replaces_the_files_and_the_shipped_example_runs)
{
    // Slaves 1 and 2 are both served, so the same unit process answers the one-unit file and the
    // two-unit file below.
    BackgroundUnit unit(dir(), {"--slaves", "1,2"});
    const std::string serial = write_file("serial.yaml", "line:\n  rtu: /dev/null-adapter\n  baud: 19200\n"
                                                         "history:\n  keep: 10\n");
    // The run can succeed only if --tcp takes the place of the rtu line, since the file's device
    // is not a usable adapter. The file's baud must not get in the way either.
    const ToolRun run = tool({"poll", "--config", serial, "--tcp", unit.address(), "--rounds", "1"});
    EXPECT_EQ(run.status, 0) << run.output;
    // The one line of a one-unit site takes a setting from the command line.
    const ToolRun slower = tool({"poll", "--config", serial, "--baud", "4800", "--rounds", "1"});
    // The device cannot be opened, so the settings are read from the error text: 4800 from the
    // option, not 19200 from the file. The status is not checked.
    EXPECT_TRUE(holds(slower.output, "error: rtu /dev/null-adapter 4800 8N1: ")) << slower.output;

    // Unit a gives no slave and is polled as slave 1, while b names slave 2.
    const std::string units = write_file("units.yaml", "lines:\n  - rtu: /dev/null-adapter\n    units:\n"
                                                       "      - {name: a, data-id: 1}\n      - {name: b, data-id: 2, slave: 2}\n");
    const ToolRun both = tool({"poll", "--config", units, "--tcp", unit.address(), "--rounds", "1"});
    EXPECT_EQ(both.status, 0) << both.output;
    // Asking for b by name shows that the file's units stay in force when their line is replaced
    // from the command line.
    EXPECT_TRUE(completed_round(both.output, 1, "b")) << both.output;
    // Naming one unit where the site has two is refused, not guessed at.
    expect_usage_error("poll", {"--config", units, "--slave", "3"},
                       "--slave names the unit of a site of one unit; " + units + " has 2");
    // So is a line's setting beside the file's lines, rather than left unused.
    const struct {
        std::vector<std::string> args;
        // The first row gives two line options and expects baud, although message-wait-ms comes
        // first on the command line, so the choice does not follow the order of the arguments.
        std::string option;  // the one named
    } line_settings[] = {
        {{"--message-wait-ms", "50", "--baud", "4800"}, "baud"},
        {{"--message-wait-ms", "50"}, "message-wait-ms"},
        {{"--echo"}, "echo"},
        {{"--parity", "E"}, "parity"},
    };
    for (const auto& c : line_settings) {
        std::vector<std::string> args = {"--config", units, "--rounds", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The option is expected twice in the message: with dashes as it was typed, and as the key
        // to write in the file.
        expect_usage_error("poll", args,
                           "--" + c.option + " sets up a line, and the lines of " + units +
                               " are set up there: give " + c.option +
                               ": on its line in the file, or the line itself with --rtu or --tcp");
    }

    // The path is joined from adjacent literals, so TUNDREL_TEST_DATA has to be a string literal.
    // The interval of 0 overrides the example's own, so that the second round need not wait.
    const ToolRun example = tool({"poll", "--config", TUNDREL_TEST_DATA "/../../packaging/site.yaml", "--rounds",
                                  "2", "--interval", "0"});
    EXPECT_EQ(example.status, 0) << example.output;
    // The shipped example has to keep a unit named crac-2, or this check fails.
    EXPECT_TRUE(completed_round(example.output, 2, "crac-2")) << example.output;
}

// Each row is a complete site file with one mistake, and the expected text begins with the number
// of the line at fault. In the first row buad stands on the third line, hence "3:".
TEST_F(SiteFile, wrong_keys_and_values_are_named_with_file_line_and_the_key_meant)
{
    const struct {
        const char* content;
        // Matched as a part of the output, so a message may stop early where the rest varies, as
        // after "not YAML: ". The newline closing the mqtt-brocker row does the opposite: it
        // proves that no suggestion follows.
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
        // Values out of range, where they stand.
        {"line:\n  tcp: :502\n  slave: 300\n", "3: line.slave must be 1 to 247, not 300"},
        {"line:\n  timeout-ms: 0\n", "2: line.timeout-ms must be 1 to 60000, not 0"},
        {"line:\n  parity: X\n", "2: line.parity must be N, E or O, not X"},
        {"interval: 90000\n", "1: interval must be 0 to 86400 seconds, not 90000"},
        // A site of several units: each key of a line and a unit is checked.
        {"lines:\n  - tcp: :502\n    units:\n      - {name: a, data-id: 1, slave: 300}\n",
         "4: unit slave must be 1 to 247, not 300"},
        {"lines:\n  - tcp: :502\n    units:\n      - {name: a b, data-id: 1}\n",
         "4: unit name must be 1 to 32 letters, digits, '-' or '_'"},
        {"lines:\n  - tcp: :502\n    units:\n      - {name: a, data-id: 1, slaves: 2}\n",
         "4: unknown key slaves of a unit; did you mean \"slave\"?"},
        {"lines:\n  - tcp: :502\n    units:\n      - {name: a}\n", "4: a unit wants its data-id"},
        {"lines:\n  - tcp: :502\n", "2: a line wants its units"},
        {"lines:\n  - tcp: :502\n    units:\n      - {name: a, data-id: 1}\nline:\n  slave: 2\n",
         "6: the slave of a one-unit site does not go with lines"},
        // Names and data ids unique in the site, slaves on their line.
        {"lines:\n  - tcp: :502\n    units:\n      - {name: a, data-id: 1}\n"
         "  - tcp: :503\n    units:\n      - {name: a, data-id: 2}\n",
         "7: unit name a is taken already (" },
        {"lines:\n  - tcp: :502\n    units:\n      - {name: a, data-id: 1}\n"
         "  - tcp: :503\n    units:\n      - {name: b, data-id: 1}\n",
         "7: unit data-id 1 is taken already ("},
        {"lines:\n  - tcp: :502\n    units:\n      - {name: a, data-id: 1, slave: 4}\n"
         "      - {name: b, data-id: 2, slave: 4}\n",
         "5: unit slave 4 on this line is taken already ("},
        {"mqtt:\n  writes:\n    8: {min: 160}\n", "3: mqtt.writes wants registers like 8=160-320,13 or {8: {min: 160, max: 320}}"},
        // A key twice in any mapping: which one counts would be a guess.
        {"interval: 5\nrounds: 1\ninterval: 6\n", "3: key interval of the site file is given twice (first at line 1)"},
        {"line:\n  baud: 9600\n  baud: 19200\n", "3: key baud of line is given twice (first at line 2)"},
        {"lines:\n  - tcp: :502\n    units:\n      - {name: a, data-id: 1, slave: 2,\n         slave: 3}\n",
         "5: key slave of unit is given twice (first at line 4)"},
        {"mqtt:\n  writes:\n    8: {min: 1, max: 2, min: 3}\n",
         "3: key min of mqtt.writes.8 is given twice (first at line 3)"},
        // One line, one owner; names as topics and ids compare them.
        {"lines:\n  - rtu: /dev/ttyX9\n    units: [{data-id: 1}]\n  - rtu: /dev/ttyX9\n    units: [{data-id: 2}]\n",
         "4: line rtu /dev/ttyX9 is the serial device of another line already ("},
        {"lines:\n  - tcp: :502\n    units: [{data-id: 1}]\n  - tcp: 127.0.0.1:502\n    units: [{data-id: 2}]\n",
         "5: unit slave 1 on tcp 127.0.0.1:502 is another line's unit already ("},
        {"lines:\n  - tcp: :502\n    units:\n      - {name: crac-1, data-id: 1, slave: 1}\n"
         "      - {name: CRAC_1, data-id: 2, slave: 2}\n",
         "5: unit name CRAC_1 (as topics and ids compare names: crac-1) is taken already ("},
        // Files it names, said at its line.
        {"lines:\n  - tcp: :502\n    units:\n      - {name: a, data-id: 1, settings: none.json}\n",
         "4: device settings: cannot read settings file "},
        {"device:\n  settings: bad.json\n", "2: device settings: settings file "},
        {"plugin-log: rel.log\n", "1: plugin-log must be stdout, off or an absolute path, not rel.log"},
        // Values other parsers check, named as the file's all the same.
        {"line:\n  tcp: 127.0.0.1:70000\n", "2: line.tcp: --tcp "},
        {"http:\n  address: 127.0.0.1:99999\n", "2: http.address: --http "},
        {"mqtt:\n  url: ftp://x\n", "2: mqtt.url: --mqtt "},
        {"mqtt:\n  url: mqtt://127.0.0.1:1\n  writes: \"8=320-160\"\n", "3: mqtt.writes: --mqtt-writes "},
        {"mqtt:\n  url: mqtt://127.0.0.1:1\n  write-deadline: -1\n", "3: mqtt.write-deadline: --mqtt-write-deadline "},
        {"simulator:\n  delay: \"70000:every:1\"\n", "2: simulator.delay: --delay "},
    };
    // Has to exist before the loop: the row naming bad.json expects a parse failure, whereas the
    // row naming none.json relies on that file being absent.
    write_file("bad.json", "{ not JSON");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // Every row overwrites the same file, so the rows cannot affect one another and the path
        // in the message stays the same.
        const std::string site = write_file("site.yaml", c.content);
        // One round bounds the run should a row be accepted by mistake.
        const ToolRun run = tool({"poll", "--config", site, "--rounds", "1"});
        // A configuration error of its own status, on which the service is not restarted.
        EXPECT_EQ(run.status, 78);
        // Path, colon and message join into one place, such as site.yaml:3: followed by the text
        // about line.buad.
        EXPECT_TRUE(holds(run.output, "tundrel-host: error: " + site + ":" + c.message)) << run.output;
    }

    // One peer under two names is one peer; the message names both lines.
    const std::string spelled_twice =
        write_file("spelled.yaml", "lines:\n  - tcp: localhost:5999\n    units: [{data-id: 1}]\n"
                                   "  - tcp: 127.0.0.1:5999\n    units: [{data-id: 2}]\n");
    const ToolRun same_peer = tool({"poll", "--config", spelled_twice, "--rounds", "1"});
    EXPECT_EQ(same_peer.status, 78);
    EXPECT_TRUE(
        holds(same_peer.output,
              "tundrel-host: error: " + spelled_twice +
                  ":5: unit slave 1 on tcp 127.0.0.1:5999 is another line's unit already (" +
                  spelled_twice + ":3, on tcp localhost:5999: both reach tcp 127.0.0.1:5999)"))
        << same_peer.output;

    // The same slave on two lines is two units.
    const std::string two_lines = write_file("two.yaml", "lines:\n  - tcp: :1\n    units: [{data-id: 1}]\n"
                                                         "  - tcp: :2\n    units: [{data-id: 2}]\n");
    const ToolRun refused = tool({"poll", "--config", two_lines, "--rounds", "1"});
    // Status 1 instead of 78 tells that the file itself was accepted and the run failed
    // afterwards. Both units are slave 1, but on different ports, so they do not clash.
    EXPECT_EQ(refused.status, 1);
    EXPECT_FALSE(holds(refused.output, "taken already")) << refused.output;

    // Nothing writes none.yaml, so the read itself fails.
    const ToolRun missing = tool({"poll", "--config", path("none.yaml")});
    EXPECT_EQ(missing.status, 78);
    // There is no line to point at here, so the path is followed directly by the reason.
    EXPECT_TRUE(holds(missing.output, path("none.yaml") + ": cannot read the site file")) << missing.output;

    // Nested too deep for the reader: said as such, not as "bad file".
    const ToolRun deep = tool({"poll", "--config", write_file("deep.yaml", "a: " + std::string(3000, '[') + "\n"),
                               "--rounds", "1"});
    // The file holds 3000 opening brackets and no closing one, so the nesting limit has to be
    // reported before the missing ends are.
    EXPECT_EQ(deep.status, 78);
    // The text stops before the number, so the limit can change without breaking this test.
    EXPECT_TRUE(holds(deep.output, "deep.yaml: nested more than ")) << deep.output;
    EXPECT_FALSE(holds(deep.output, "bad file")) << deep.output;
}

// These refusals carry no file and line, unlike those for wrong keys, because they concern how
// settings combine or a second file that cannot be read.
TEST_F(SiteFile, mqtt_password_is_taken_from_one_place_and_a_wrong_one_is_named)
{
    // Stands beside the site file, where the relative password-file name is looked up. The name
    // none in the last row is deliberately never written.
    write_file("password", "from the file\n");
    const struct {
        const char* content;
        // 2 where the settings contradict each other or one lacks its partner, 1 where they agree
        // but the password file cannot be read.
        int status;
        const char* message;
    } cases[] = {
        {"mqtt:\n  url: mqtt://127.0.0.1:1\n  password: x\n  password-file: password\n", 2,
         "tundrel-host: give the MQTT password in one place: mqtt.password or mqtt.password-file\n"},
        {"mqtt:\n  password-file: password\n", 2,
         "tundrel-host: an MQTT password file goes with --mqtt URL (mqtt.url)\n"},
        {"mqtt:\n  url: mqtt://127.0.0.1:1\n  password-file: none\n", 1, "cannot read the MQTT password file "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        const ToolRun run = tool({"poll", "--config", write_file("site.yaml", c.content), "--rounds", "1"});
        EXPECT_EQ(run.status, c.status);
        // The last row leaves out the program's prefix and stops before the path, so only the
        // reason is pinned.
        EXPECT_TRUE(holds(run.output, c.message)) << run.output;
    }
}

}  // namespace
