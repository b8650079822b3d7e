// tundrel-host scan: finds the unit's address on a serial line and the unit
// id of another make's Modbus TCP server, and prints poll options that work.
#include "background_tool.h"
#include "paced_attempts.h"
#include "tool_runner.h"

#include "tests/loopback_port.h"
#include "tests/null_modem.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Debian's interpreter, where its python3-pymodbus lives.
constexpr char python[] = "/usr/bin/python3";

// pymodbus_unit.py serving unit ids ("9,12") on a loopback port.
class PymodbusUnit {
public:
    PymodbusUnit(int port, const std::string& units)
    {
        pid_ = fork();
        if (pid_ == 0) {
            // Its log of every connection closed is no help here.
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            const std::string script = TUNDREL_TEST_TOOLS "/pymodbus_unit.py";
            const std::string port_text = std::to_string(port);
            execl(python, python, script.c_str(), port_text.c_str(), units.c_str(), nullptr);
            _exit(127);
        }
    }
    ~PymodbusUnit()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

bool pymodbus_present()
{
    const std::string command = std::string(python) + " -c 'import pymodbus' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

class Scan : public ToolTest {};

TEST_F(Scan, finds_the_address_a_unit_answers_at_on_a_serial_line)
{
    NullModem cable;
    BackgroundTool unit({"simulate", "--rtu", cable.first(), "--slave", "7"}, path("unit.log"));
    unit.wait_for("; Ctrl-C stops it");
    const std::string options = "--rtu " + cable.second() +
                                " --baud 9600 --parity N --data-bits 8 --stop-bits 1 --slave 7";

    const ToolRun found = tool({"scan", "--rtu", cable.second(), "--bauds", "9600", "--parities",
                                "N", "--slaves", "1-10"});
    ASSERT_EQ(found.status, 0) << found.output;
    EXPECT_TRUE(holds(found.output, "tundrel-host: answer at rtu " + cable.second() +
                                        " 9600 8N1 slave 7: holding register 3 = "))
        << found.output;
    EXPECT_TRUE(holds(found.output, "poll " + options + "\n")) << found.output;
    // Slaves 1 to 6 did not answer: scan said nothing of them on standard
    // output, which holds the poll options alone.
    EXPECT_FALSE(holds(found.output, "SPModbus")) << found.output;

    // Every setting tried: still only slave 7.
    const ToolRun all = tool({"scan", "--rtu", cable.second(), "--bauds", "9600", "--parities", "N",
                              "--slaves", "5-9", "--all"});
    EXPECT_EQ(all.status, 0) << all.output;
    EXPECT_EQ(all.output.find("answer at"), all.output.rfind("answer at")) << all.output;

    // What it printed polls the unit.
    std::vector<std::string> poll = {"poll", "--rounds", "1"};
    std::istringstream words(options);
    for (std::string word; words >> word;)
        poll.push_back(word);
    const ToolRun polled = tool(poll);
    EXPECT_EQ(polled.status, 0) << polled.output;

    const ToolRun none = tool({"scan", "--rtu", cable.second(), "--bauds", "9600,19200",
                               "--parities", "N", "--slaves", "1-3"});
    EXPECT_EQ(none.status, 1) << none.output;
    EXPECT_EQ(none.output, "tundrel-host: no answer at any of 6 settings\n");
    EXPECT_EQ(unit.stop(SIGTERM), 143);
}

TEST_F(Scan, finds_the_unit_ids_of_another_makes_tcp_server)
{
    if (!pymodbus_present())
        GTEST_SKIP() << "python3-pymodbus is not installed (scripts/install-deps.sh --checks)";
    const int port = RefusingPort().port;  // free once it is closed
    const std::string address = "127.0.0.1:" + std::to_string(port);
    PymodbusUnit units(port, "9,12");
    // Its start takes a moment, seconds on a busy machine; until then
    // connections are refused.
    ToolRun found{};
    for (int tries = 0; tries < 600; ++tries) {
        found = tool({"scan", "--tcp", address, "--slaves", "1-20", "--all"});
        if (!holds(found.output, "Connection refused"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(found.status, 0) << found.output;
    EXPECT_TRUE(holds(found.output, "tundrel-host: answer at tcp " + address +
                                        " slave 9: holding register 3 = 240\n"))
        << found.output;
    EXPECT_TRUE(holds(found.output, "poll --tcp " + address + " --slave 9\n" + "poll --tcp " +
                                        address + " --slave 12\n"))
        << found.output;
}

// The units a site file lists, line by line: "tcp 127.0.0.1:5020: unit1 at 2 as 1, ...".
std::string units_of(const std::string& path)
{
    std::string listed;
    for (const YAML::Node& line : YAML::LoadFile(path)["lines"]) {
        listed += line["tcp"] ? "tcp " + line["tcp"].as<std::string>()
                              : "rtu " + line["rtu"].as<std::string>() + " " +
                                    line["baud"].as<std::string>() + " " +
                                    line["parity"].as<std::string>() +
                                    line["data-bits"].as<std::string>() +
                                    line["stop-bits"].as<std::string>();
        listed += ":";
        for (const YAML::Node& unit : line["units"])
            listed += " " + unit["name"].as<std::string>() + " at " +
                      unit["slave"].as<std::string>() + " as " + unit["data-id"].as<std::string>();
        listed += "\n";
    }
    return listed;
}

// Over TCP an absent unit id gets a gateway's exception; one unit is dead.
// The time-outs leave a busy machine's simulator seconds to answer: a unit
// answering late would be missed, and only absent or dead ones wait them out.
TEST_F(Scan, all_finds_every_unit_answering_on_a_bus_and_writes_them_as_a_site_file)
{
    BackgroundUnit tcp_units(dir(), {"--slaves", "2,5,9", "--slave-fault", "5:drop:every:1"});
    const ToolRun over_tcp = tool({"scan", "--tcp", tcp_units.address(), "--slaves", "1-10", "--all",
                                   "--timeout-ms", "2000", "--site-file", path("tcp.yaml")});
    ASSERT_EQ(over_tcp.status, 0) << over_tcp.output;
    EXPECT_EQ(units_of(path("tcp.yaml")),
              "tcp " + tcp_units.address() + ": unit1 at 2 as 1 unit2 at 9 as 2\n");
    EXPECT_TRUE(holds(over_tcp.output, "poll --tcp " + tcp_units.address() + " --slave 9\n"))
        << over_tcp.output;

    NullModem cable;
    BackgroundTool rtu_units({"simulate", "--rtu", cable.first(), "--slaves", "3,7"}, path("rtu.log"));
    rtu_units.wait_for("; Ctrl-C stops it");
    const ToolRun over_rtu = tool({"scan", "--rtu", cable.second(), "--bauds", "9600", "--parities", "N",
                                   "--slaves", "2-3,6-7", "--all", "--timeout-ms", "2000", "--site-file",
                                   path("rtu.yaml")});
    ASSERT_EQ(over_rtu.status, 0) << over_rtu.output;
    EXPECT_EQ(units_of(path("rtu.yaml")),
              "rtu " + cable.second() + " 9600 N81: unit1 at 3 as 1 unit2 at 7 as 2\n");
}

// A two-wire adapter without echo suppression hands back every request:
// scan hears its own request, says so, and finds the unit with echo set.
TEST_F(Scan, hears_an_echoing_line_and_writes_echo_into_the_site_file)
{
    PacedBus::Settings echoing;
    echoing.baud = 19200;
    echoing.echo = true;
    measure_keeping_pace(echoing, [&](PacedBus& bus) {
        BackgroundTool unit({"simulate", "--rtu", bus.unit_end(), "--slaves", "2"},
                            path("unit.log"));
        unit.wait_for("; Ctrl-C stops it");
        const ToolRun found =
            tool({"scan", "--rtu", bus.master_end(), "--bauds", "19200", "--parities", "N",
                  "--slaves", "1-3", "--site-file", path("echo.yaml")});
        ASSERT_EQ(found.status, 0) << found.output;
        EXPECT_TRUE(holds(found.output, "rtu " + bus.master_end() +
                                            " 19200 8N1 hands back what it sends: echo: true\n"))
            << found.output;
        EXPECT_TRUE(holds(found.output, "--stop-bits 1 --echo --slave 2\n")) << found.output;
        EXPECT_TRUE(YAML::LoadFile(path("echo.yaml"))["lines"][0]["echo"].as<bool>());

        // poll reads the line as scan wrote it; asked for rounds every 0.5 s,
        // which the wire at 19200 cannot carry, it says so first.
        const ToolRun polled =
            tool({"poll", "--config", path("echo.yaml"), "--rounds", "1", "--interval", "0.5"});
        EXPECT_EQ(polled.status, 0) << polled.output;
        EXPECT_TRUE(holds(polled.output,
                          "tundrel-host: warning: line rtu " + bus.master_end() +
                              " 19200 8N1 cannot serve its units at their intervals: a round "
                              "takes at least 708 ms on its wire, so their rounds want 142 % of "
                              "the line"))
            << polled.output;
    });
}

TEST_F(Scan, wrong_options_are_named)
{
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "scan needs --rtu DEVICE or --tcp [HOST]:PORT"},
        {{"--rtu", "/dev/null", "--bauds", "9601"}, "--bauds: a serial line cannot run at 9601"},
        {{"--rtu", "/dev/null", "--bauds", "fast"}, "--bauds wants whole numbers, not 'fast'"},
        {{"--rtu", "/dev/null", "--parities", "N,X"}, "--parities wants N, E or O, not 'X'"},
        {{"--rtu", "/dev/null", "--slaves", "0-3"},
         "--slaves wants addresses from 1 to 247, not '0-3'"},
        {{"--rtu", "/dev/null", "--slaves", "9-3"},
         "--slaves wants addresses from 1 to 247, not '9-3'"},
        {{"--tcp", ":502", "--bauds", "9600"},
         "--bauds and --parities are for a serial line: they need --rtu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        expect_usage_error("scan", c.args, c.message);
    }
}

}  // namespace
