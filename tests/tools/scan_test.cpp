// tundrel-host scan: finds the unit's address on a serial line and the unit
// id of another make's Modbus TCP server, and prints poll options that work.
#include "background_tool.h"
#include "tool_runner.h"

#include "tests/loopback_port.h"
#include "tests/null_modem.h"

#include <gtest/gtest.h>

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

// pymodbus_unit.py serving one unit id on a loopback port.
class PymodbusUnit {
public:
    // Starts the script in a child process and returns at once, without waiting for the port to be
    // open. Whoever connects must be ready to be refused for a while and try again.
    PymodbusUnit(int port, int unit)
    {
        pid_ = fork();
        if (pid_ == 0) {
            // Its log of every connection closed is no help here.
            const int quiet = open("/dev/null", O_WRONLY);
            // Redirected descriptors survive execl, so the script inherits the silence.
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            const std::string script = TUNDREL_TEST_TOOLS "/pymodbus_unit.py";
            const std::string port_text = std::to_string(port);
            const std::string unit_text = std::to_string(unit);
            // The interpreter is named twice, as the file to run and as its own argv[0]; the null
            // pointer ends the list.
            execl(python, python, script.c_str(), port_text.c_str(), unit_text.c_str(), nullptr);
            // Reached only if execl failed. _exit leaves out the exit handlers and stream buffers
            // copied from the test process, which must not run or be flushed a second time.
            _exit(127);
        }
    }
    ~PymodbusUnit()
    {
        // SIGKILL cannot be caught or ignored, so the wait that follows ends; it also clears the
        // child from the process table.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

// Asks the same interpreter that PymodbusUnit runs, since another Python on the path may have
// other packages.
bool pymodbus_present()
{
    const std::string command = std::string(python) + " -c 'import pymodbus' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

class Scan : public ToolTest {};

TEST_F(Scan, finds_the_address_a_unit_answers_at_on_a_serial_line)
{
    // The unit sits at one end of the cable and the scans and the poll use the other.
    NullModem cable;
    BackgroundTool unit({"simulate", "--rtu", cable.first(), "--slave", "7"}, path("unit.log"));
    unit.wait_for("; Ctrl-C stops it");
    // Used twice: as the text the scan must print and, split into words, as the arguments of a
    // real poll.
    const std::string options = "--rtu " + cable.second() +
                                " --baud 9600 --parity N --data-bits 8 --stop-bits 1 --slave 7";

    const ToolRun found = tool({"scan", "--rtu", cable.second(), "--bauds", "9600", "--parities",
                                "N", "--slaves", "1-10"});
    ASSERT_EQ(found.status, 0) << found.output;
    EXPECT_TRUE(holds(found.output, "tundrel-host: answer at rtu " + cable.second() +
                                        " 9600 8N1 slave 7: holding register 3 = "))
        << found.output;
    EXPECT_TRUE(holds(found.output, "poll " + options + "\n")) << found.output;

    // Every setting tried: still only slave 7.
    const ToolRun all = tool({"scan", "--rtu", cable.second(), "--bauds", "9600", "--parities", "N",
                              "--slaves", "5-9", "--all"});
    EXPECT_EQ(all.status, 0) << all.output;
    // The first and the last match are at the same place, so there is no second answer.
    EXPECT_EQ(all.output.find("answer at"), all.output.rfind("answer at")) << all.output;

    // What it printed polls the unit.
    std::vector<std::string> poll = {"poll", "--rounds", "1"};
    std::istringstream words(options);
    for (std::string word; words >> word;)
        poll.push_back(word);
    const ToolRun polled = tool(poll);
    EXPECT_EQ(polled.status, 0) << polled.output;

    // The unit's address 7 is left out on purpose: two speeds, one parity and three addresses make
    // the 6 settings reported.
    const ToolRun none = tool({"scan", "--rtu", cable.second(), "--bauds", "9600,19200",
                               "--parities", "N", "--slaves", "1-3"});
    EXPECT_EQ(none.status, 1) << none.output;
    EXPECT_TRUE(holds(none.output, "tundrel-host: no answer at any of 6 settings\n")) << none.output;
    // 128 plus 15, the number of SIGTERM.
    EXPECT_EQ(unit.stop(SIGTERM), 143);
}

TEST_F(Scan, finds_the_unit_id_of_another_makes_tcp_server)
{
    if (!pymodbus_present())
        GTEST_SKIP() << "python3-pymodbus is not installed (scripts/install-deps.sh --checks)";
    const int port = RefusingPort().port;  // free once it is closed
    const std::string address = "127.0.0.1:" + std::to_string(port);
    PymodbusUnit unit(port, 9);
    // Its start takes a moment, seconds on a busy machine; until then
    // connections are refused.
    ToolRun found{};
    // Up to 600 tries, 100 ms apart, give the server at least a minute. Any result other than a
    // refusal ends the loop, so a wrong answer reaches the checks below instead of being retried
    // away.
    for (int tries = 0; tries < 600; ++tries) {
        found = tool({"scan", "--tcp", address, "--slaves", "1-20"});
        if (!holds(found.output, "Connection refused"))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(found.status, 0) << found.output;
    EXPECT_TRUE(holds(found.output, "tundrel-host: answer at tcp " + address +
                                        " slave 9: holding register 3 = 240\n"))
        << found.output;
    EXPECT_TRUE(holds(found.output, "poll --tcp " + address + " --slave 9\n")) << found.output;
}

TEST_F(Scan, wrong_options_are_named)
{
    // /dev/null only satisfies the need for a device; the option after it is what must be named.
    // 9601 is a whole number but no line speed, while "fast" is no number at all. 0-3 starts below
    // the lowest address and 9-3 runs backwards.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{}, "scan needs --rtu DEVICE or --tcp [HOST]:PORT"},
        {{"--rtu", "/dev/null", "--bauds", "9601"}, "--bauds: a serial line cannot run at 9601"},
        {{"--rtu", "/dev/null", "--bauds", "fast"}, "--bauds wants whole numbers, not 'fast'"},
        {{"--rtu", "/dev/null", "--parities", "N,X"}, "--parities wants N, E or O, not 'X'"},
        {{"--rtu", "/dev/null", "--slaves", "0-3"}, "--slaves wants addresses from 1 to 247, not '0-3'"},
        {{"--rtu", "/dev/null", "--slaves", "9-3"}, "--slaves wants addresses from 1 to 247, not '9-3'"},
        {{"--tcp", ":502", "--bauds", "9600"}, "--bauds and --parities are for a serial line: they need --rtu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        expect_usage_error("scan", c.args, c.message);
    }
}

}  // namespace
