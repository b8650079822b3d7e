// poll --modbus-server against clients of other makes (pymodbus, mbpoll):
// reads answered from each unit's last complete round, the gateway
// exceptions, writes made on the unit, and clients that misbehave.
#include "background_tool.h"
#include "pymodbus_server.h"
#include "tool_runner.h"

#include "driver/tundrel_data.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <dirent.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Use it as a statement in the test body itself: GTEST_SKIP returns from the function it stands
// in, so from a helper it would not stop the test. The if has no braces, and the semicolon at the
// use ends it.
#define NEEDS_PYMODBUS()                                                                           \
    if (!PymodbusServer::present())                                                                \
    GTEST_SKIP() << "python3-pymodbus is not installed (scripts/install-deps.sh --tests)"

// The tools directory is a string literal macro, joined to its neighbours at compile time. The
// trailing space lets the port be appended directly.
const std::string client_script =
    std::string(PymodbusServer::python) + " " TUNDREL_TEST_TOOLS "/modbus_client.py ";

// Runs poll as a background process on port 0 and learns the real port from its output, so tests
// do not compete for fixed ports. Requests then go through an external client script, one answer
// line each, and are compared with the stored image of a round or with the unit itself. Call
// served_port first, then wait_until_served before expecting values, since there is nothing to
// answer from until a round is complete.
class ModbusServer : public ToolTest {
protected:
    // The port poll serves Modbus TCP on, from what it said.
    static std::string served_port(BackgroundTool& poll)
    {
        const std::string said = poll.wait_for("over Modbus TCP on 127.0.0.1:");
        // Moves past the marker to the first digit. The port then runs up to the first character
        // that is not a digit; if it ends the text, substr stops at the end by itself.
        const std::size_t at = said.find("over Modbus TCP on 127.0.0.1:") +
                               std::strlen("over Modbus TCP on 127.0.0.1:");
        return said.substr(at, said.find_first_not_of("0123456789", at) - at);
    }

    // Its /metrics page now, from the address it said.
    static std::string metrics_of(BackgroundTool& poll)
    {
        const std::string said = poll.wait_for("/metrics on http://127.0.0.1:");
        const std::size_t at = said.find("/metrics on http://127.0.0.1:") +
                               std::strlen("/metrics on http://127.0.0.1:");
        // stoi stops at the first character that is not a digit, so whatever follows the port does
        // no harm.
        httplib::Client client("127.0.0.1", std::stoi(said.substr(at)));
        const auto metrics = client.Get("/metrics");
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // The empty string returned on failure then fails the caller's own checks.
        EXPECT_TRUE(metrics) << "no /metrics";
        return metrics ? metrics->body : std::string();
    }

    // One answer line per request ("UNIT:FUNCTION:ADDRESS:COUNT-or-VALUES").
    static std::vector<std::string> ask(const std::string& port,
                                        const std::vector<std::string>& requests)
    {
        // All requests go into one run of the client, so answers[i] belongs to requests[i].
        // Callers that index the result check its size first, as an error message could add or
        // replace lines.
        std::string command = client_script + port;
        for (const std::string& request : requests)
            command += " " + request;
        // Error output is merged in, so a failing client shows its reason in the message below.
        const ToolRun run = shell(command + " 2>&1");
        EXPECT_EQ(run.status, 0) << run.output;
        std::vector<std::string> lines;
        std::istringstream in(run.output);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Until the unit answers a read with values, not exception 11.
    static void wait_until_served(const std::string& port, const std::string& request)
    {
        // Up to 600 tries with 100 ms between them: at least a minute, plus the time each client
        // run takes.
        for (int i = 0; i < 600; ++i) {
            const std::vector<std::string> answer = ask(port, {request});
            // Compares the 9 letters of "exception", so an exception of any number counts as not
            // served yet, just as an empty result does.
            if (!answer.empty() && answer[0].compare(0, 9, "exception") != 0 &&
                answer[0] != "no answer")
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // FAIL leaves only this helper. The test is marked as failed but carries on, so its later
        // checks may fail too.
        FAIL() << "never served: " << request;
    }

    // The image of the unit's one stored round.
    std::string image_of(const std::string& unit) const
    {
        // Stays empty when no image is found. The stream then fails to open and the result is an
        // empty string, which callers catch by checking the size.
        std::string found;
        if (DIR* listing = opendir(path("history/" + unit).c_str())) {
            // A longer name than 4 characters rules out the directory's own entries and a bare
            // ".img". With several images the last one listed would win, and readdir promises no
            // order, so the unit must have stored just one round.
            while (const dirent* entry = readdir(listing))
                if (std::string(entry->d_name).size() > 4 &&
                    std::string(entry->d_name).find(".img") != std::string::npos)
                    found = path("history/" + unit + "/" + entry->d_name);
            closedir(listing);
        }
        std::ifstream in(found, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // "v v v": what the image holds for count addresses from first.
    static std::string expected(const std::string& image, Space space, unsigned first,
                                unsigned count)
    {
        // Built in the form the client prints, with single spaces between values and none at the
        // ends, so that it can be compared as a whole.
        std::string values;
        for (unsigned address = first; address < first + count; ++address) {
            // Looked up anew for each address, so a range may run from one block into the next.
            // Callers pass only addresses that the map has.
            const PollBlock& block = poll_blocks[block_of(space, address)];
            const std::size_t at = block.offset_of(address);
            // Where a block has as many bytes as addresses, each value is one byte. The cast to
            // unsigned char keeps a byte above 127 from turning negative and widening to a wrong
            // number.
            std::uint16_t value = static_cast<unsigned char>(image.at(at));
            // Otherwise an address takes two bytes, copied in the machine's own byte order. memcpy
            // is used because the place in the string need not be aligned for a 16-bit read.
            if (block.bytes() != block.count)
                std::memcpy(&value, image.data() + at, sizeof value);
            values += (values.empty() ? "" : " ") + std::to_string(value);
        }
        return values;
    }
};

TEST_F(ModbusServer, settings_it_cannot_serve_are_refused_by_name)
{
    // Slave 1 twice is no clash here, as the units are on different lines. It becomes one only on
    // the server, where both would be reached by the same unit id.
    write_file("twice.yaml", "lines:\n"
                             "  - units:\n"
                             "      - {name: crac-1, slave: 1, data-id: 1}\n"
                             "  - units:\n"
                             "      - {name: crac-2, slave: 1, data-id: 2}\n");
    // Each message is matched to the value at fault: for 305-310 it names 310, the first register
    // past the end, and for 1=0-1 it names 1, which lies before register 3.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--modbus-server", "1.2.3"},
         "--modbus-server wants [HOST:]PORT or [IPv6]:PORT with a port from 0 to 65535, not "
         "'1.2.3'"},
        {{"--modbus-writes", "8"}, "the --modbus-... options go with --modbus-server [HOST:]PORT"},
        {{"--modbus-server", "0", "--modbus-writes", "8=1-2-3"},
         "--modbus-writes wants holding registers like 8=160-320,13,35-37, not '8=1-2-3'"},
        // Registers the unit does not have: every write of them would fail
        // (one round: taken, they would not stop the poll).
        {{"--rounds", "1", "--modbus-server", "0", "--modbus-writes", "8,400"},
         "--modbus-writes: register 400 is not one of the unit's holding registers (3-309)"},
        {{"--rounds", "1", "--modbus-server", "0", "--modbus-writes", "1=0-1"},
         "--modbus-writes: register 1 is not one of the unit's holding registers (3-309)"},
        {{"--rounds", "1", "--modbus-server", "0", "--modbus-writes", "305-310"},
         "--modbus-writes: register 310 is not one of the unit's holding registers (3-309)"},
        {{"--modbus-server", "0", "--modbus-write-deadline", "0"},
         "--modbus-write-deadline wants seconds above 0, at most an hour"},
        {{"--config", path("twice.yaml"), "--modbus-server", "0"},
         "units crac-1 and crac-2 are both at Modbus unit id 1: give one a modbus-id of its own"},
    };
    for (const auto& c : cases)
        expect_usage_error("poll", c.args, c.message);
}

TEST_F(ModbusServer, reads_answer_each_units_last_round_and_the_gateway_exceptions)
{
    NEEDS_PYMODBUS();
    // Provides a port for far's line that cannot be connected to, so far never completes a round.
    RefusingPort nobody;
    // crac-2 is offered at 12, not at its slave address; fading answers
    // for 15 s, then no more; the line of far cannot be opened.
    BackgroundUnit fading(dir(), {"--drop", "during:15-"});
    // The interval of 3600 s leaves the crac units with one stored round for the whole test, so
    // the image read from disk is the one being served. fading overrides it with 1 s and a short
    // timeout, so that its silence is noticed soon.
    write_file("site.yaml", "lines:\n"
                            "  - units:\n"
                            "      - {name: crac-1, slave: 1, data-id: 1}\n"
                            "      - {name: crac-2, slave: 2, data-id: 2, modbus-id: 12}\n"
                            "  - tcp: " +
                                fading.address() +
                                "\n"
                                "    units:\n"
                                "      - {name: fading, slave: 1, data-id: 3, interval: 1, "
                                "timeout-ms: 300, modbus-id: 3}\n"
                                "  - tcp: 127.0.0.1:" +
                                std::to_string(nobody.port) +
                                "\n"
                                "    units:\n"
                                "      - {name: far, slave: 4, data-id: 4}\n"
                                "interval: 3600\n"
                                "history:\n"
                                "  dir: " +
                                path("history") +
                                "\n"
                                "modbus:\n"
                                "  server: 127.0.0.1:0\n");
    BackgroundTool poll({"poll", "--config", path("site.yaml"), "--plugin-log", "off"},
                        path("poll.log"));
    const std::string port = served_port(poll);
    // fading is waited for first, because it stops answering after 15 s and might otherwise be
    // gone before its turn.
    wait_until_served(port, "3:3:3:1");
    wait_until_served(port, "1:3:3:1");
    wait_until_served(port, "12:3:3:1");
    const std::string images[] = {image_of("crac-1"), image_of("crac-2")};
    // An absent image comes back empty, and expected() copies out of it, so the size must be right
    // before going on.
    ASSERT_EQ(images[0].size(), sizeof(Tundrel_Data_t));
    ASSERT_EQ(images[1].size(), sizeof(Tundrel_Data_t));

    // Several ranges end on a limit: coils 1+741 and 700+42 both end at 741, holding registers
    // 250+60 end at 309, and input registers 120+77 end at 196, just before the gap that is
    // refused below.
    const struct {
        int unit;     // 1: crac-1, 12: crac-2
        Space space;  // its function reads it
        unsigned first;
        unsigned count;
    } reads[] = {
        {1, Space::coil, 1, 741},
        {1, Space::discrete_input, 0, 344},
        {1, Space::holding_register, 3, 125},
        {1, Space::holding_register, 250, 60},
        {1, Space::input_register, 1, 125},
        {1, Space::input_register, 328, 24},
        {12, Space::coil, 700, 42},
        {12, Space::discrete_input, 100, 7},
        {12, Space::holding_register, 8, 1},
        {12, Space::input_register, 120, 77},
        {12, Space::input_register, 649, 2},
    };
    std::vector<std::string> requests;
    // The function code is the space's number plus 1, as in Modbus: coils 1, discrete inputs 2,
    // holding registers 3, input registers 4. The third read becomes "1:3:3:125".
    for (const auto& read : reads)
        requests.push_back(std::to_string(read.unit) + ":" +
                           std::to_string(static_cast<int>(read.space) + 1) + ":" +
                           std::to_string(read.first) + ":" + std::to_string(read.count));
    const std::vector<std::string> answers = ask(port, requests);
    ASSERT_EQ(answers.size(), std::size(reads));
    for (std::size_t i = 0; i < std::size(reads); ++i) {
        SCOPED_TRACE(requests[i]);
        EXPECT_EQ(answers[i], expected(images[reads[i].unit == 1 ? 0 : 1], reads[i].space,
                                       reads[i].first, reads[i].count));
    }

    // Exceptions 10 and 11 are kept apart: 10 when no unit is offered at that id, 11 when the unit
    // is known but has no current round. far has no modbus-id and is therefore asked for at its
    // slave address, 4.
    const struct {
        const char* request;
        const char* answer;
    } refused[] = {
        {"1:3:0:1", "exception 2"},     // before the map's holding registers
        {"1:4:197:1", "exception 2"},   // in the gap between input register blocks
        {"12:3:309:2", "exception 2"},  // across the map's end
        {"1:3:3:126", "exception 3"},   // more than a read may ask
        {"1:6:8:230", "exception 1"},   // writes are off
        {"2:3:3:1", "exception 10"},    // crac-2 is at 12 now
        {"99:4:1:1", "exception 10"},   // no such unit
        {"4:3:3:1", "exception 11"},    // far's line is down
    };
    std::vector<std::string> asked;
    for (const auto& c : refused)
        asked.push_back(c.request);
    const std::vector<std::string> refusals = ask(port, asked);
    ASSERT_EQ(refusals.size(), std::size(refused));
    for (std::size_t i = 0; i < std::size(refused); ++i)
        EXPECT_EQ(refusals[i], refused[i].answer) << refused[i].request;

    // Another make's client, as the README shows it: crac-2's input
    // registers 649 and 650 (mbpoll counts from 1).
    if (shell("command -v mbpoll").status == 0) {
        // Table type 3 with reference 650 asks for address 649 on the wire, and -1 makes mbpoll
        // ask once and exit. It labels the answers with its own numbers, 650 and 651.
        const ToolRun mbpoll =
            shell("mbpoll -m tcp -p " + port + " -a 12 -t 3 -r 650 -c 2 -1 127.0.0.1 2>&1");
        EXPECT_EQ(mbpoll.status, 0) << mbpoll.output;
        // Two values give "v v", split below at the single space.
        const std::string values = expected(images[1], Space::input_register, 649, 2);
        const std::string first = values.substr(0, values.find(' '));
        const std::string second = values.substr(values.find(' ') + 1);
        EXPECT_TRUE(holds(mbpoll.output, "[650]: \t" + first + "\n")) << mbpoll.output;
        EXPECT_TRUE(holds(mbpoll.output, "[651]: \t" + second + "\n")) << mbpoll.output;
    }

    // fading stops answering: once it is marked unreachable, its last
    // registers are no longer passed off as current.
    std::vector<std::string> answer;
    // Values are still fine at first, so the loop goes on until the answer is exactly one line,
    // exception 11. The answer is kept outside the loop so that the check below shows the last one
    // if time runs out.
    for (int i = 0; i < 600 && answer != std::vector<std::string>{"exception 11"}; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        answer = ask(port, {"3:4:1:10"});
    }
    EXPECT_EQ(answer, std::vector<std::string>{"exception 11"});
    EXPECT_TRUE(holds(poll.output(), "fading: unreachable:")) << poll.output();
    // 143 is 128 + 15, the shell's way of reporting an end by SIGTERM.
    EXPECT_EQ(poll.stop(SIGTERM), 143);
}

TEST_F(ModbusServer, writes_are_made_on_the_unit_and_refused_outside_what_the_site_allows)
{
    NEEDS_PYMODBUS();
    BackgroundUnit unit(dir());
    // With an hour between rounds no second poll refreshes the registers, so a new value read
    // through the gateway must come from the write itself. Register 8 is limited to the values 160
    // to 320; 305 and 306 are allowed with no limit on the value.
    BackgroundTool poll({"poll", "--tcp", unit.address(), "--interval", "3600", "--plugin-log",
                         "off", "--modbus-server", "127.0.0.1:0", "--modbus-writes",
                         "8=160-320,305-306"},
                        path("poll.log"));
    const std::string port = served_port(poll);
    wait_until_served(port, "1:3:8:1");
    // The port of the simulated unit, used to ask it directly, past the gateway.
    const std::string unit_port = unit.address().substr(unit.address().rfind(':') + 1);

    // The order matters: the refused 999 must leave the 230 that the first row wrote. A null third
    // field means there is nothing to read back.
    const struct {
        const char* request;
        const char* answer;
        const char* on_the_unit;  // holding registers 8, 305 and 306 read directly afterwards
    } writes[] = {
        {"1:6:8:230", "written", "230"},
        {"1:16:305:310,215", "written", "310 215"},
        {"1:6:8:999", "exception 3", "230"},           // outside 160-320
        {"1:6:9:200", "exception 2", nullptr},         // not in the list
        {"1:16:306:300,300", "exception 2", nullptr},  // 307 is not
    };
    for (const auto& write : writes) {
        SCOPED_TRACE(write.request);
        EXPECT_EQ(ask(port, {write.request}), std::vector<std::string>{write.answer});
        if (write.on_the_unit == nullptr)
            continue;
        // Cuts off the values after the last colon: "1:16:305:310,215" becomes "1:16:305".
        const std::string request =
            std::string(write.request).substr(0, std::string(write.request).rfind(':'));
        // One register more than there are spaces: "310 215" has one space, so 2 are read.
        const std::string count = std::to_string(
            std::count(write.on_the_unit, write.on_the_unit + std::strlen(write.on_the_unit), ' ') +
            1);
        // Keeps the unit, puts function 3 in place of the write function and adds the count:
        // "1:16:305" becomes "1:3:305:2". This relies on a unit id of one digit, as it takes the
        // first two characters and looks for the next colon after them.
        const std::string read =
            request.substr(0, 2) + "3" + request.substr(request.find(':', 2)) + ":" + count;
        // Asking the unit itself shows that the write arrived there, or that a refused one did
        // not.
        EXPECT_EQ(ask(unit_port, {read}), std::vector<std::string>{write.on_the_unit}) << read;
        // The gateway answers the value the unit confirmed.
        EXPECT_EQ(ask(port, {read}), std::vector<std::string>{write.on_the_unit}) << read;
    }
    EXPECT_EQ(poll.stop(SIGTERM), 143);
}

TEST_F(ModbusServer,
       a_write_the_unit_never_answers_is_answered_with_exception_11_and_counted_as_maybe_made)
{
    NEEDS_PYMODBUS();
    // Only function 6, the single register write, goes unanswered. Reads still work, so the first
    // round completes and the unit counts as reachable when the write is sent.
    BackgroundUnit unit(dir(), {"--drop", "function:6"});
    BackgroundTool poll({"poll", "--tcp", unit.address(), "--interval", "3600", "--timeout-ms",
                         "300", "--plugin-log", "off", "--modbus-server", "127.0.0.1:0",
                         "--modbus-writes", "8", "--http", "127.0.0.1:0"},
                        path("poll.log"));
    const std::string port = served_port(poll);
    wait_until_served(port, "1:3:8:1");
    // The client is told that the target did not respond, and not that the value was refused,
    // which would be exception 3.
    EXPECT_EQ(ask(port, {"1:6:8:230"}), std::vector<std::string>{"exception 11"});
    EXPECT_TRUE(holds(poll.output(), "holding register 8 set to 230 over Modbus TCP: no answer")) << poll.output();
    // The unit may have taken it: counted apart from writes that never reached it.
    const std::string metrics = metrics_of(poll);
    // The two rows are matched as one text, so the write must be counted once under maybe and not
    // under no as well.
    EXPECT_TRUE(holds(metrics, "tundrel_modbus_server_unconfirmed_writes_total{made=\"maybe\"} 1\n"
                               "tundrel_modbus_server_unconfirmed_writes_total{made=\"no\"} 0\n"))
        << metrics.substr(metrics.find("tundrel_modbus_server"));
    EXPECT_EQ(poll.stop(SIGTERM), 143);
}

TEST_F(ModbusServer, a_write_behind_a_slow_round_is_answered_at_its_deadline_and_never_made)
{
    NEEDS_PYMODBUS();
    // From 5 s on, every request is answered 2.5 s late: a round of 10
    // requests then takes 25 s, and a write waits for its end.
    BackgroundUnit unit(dir(), {"--delay", "2500:during:5-"});
    // Taken after the unit was started and 1 s past the 5 s mark, so the unit is already slow when
    // the writes are sent.
    const auto slow_from = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    // The 4000 ms timeout is above the 2500 ms delay, so exchanges are slow but do not fail. With
    // an interval of 1 s the next round is due as soon as a slow one ends, which keeps the line
    // busy.
    BackgroundTool poll({"poll", "--tcp", unit.address(), "--interval", "1", "--timeout-ms", "4000",
                         "--plugin-log", "off", "--modbus-server", "127.0.0.1:0", "--modbus-writes",
                         "8-9", "--modbus-write-deadline", "2", "--http", "127.0.0.1:0"},
                        path("poll.log"));
    const std::string port = served_port(poll);
    wait_until_served(port, "1:3:8:1");
    // Returns at once if waiting for the first round already took longer than that.
    std::this_thread::sleep_until(slow_from);

    constexpr auto deadline = std::chrono::seconds(2);
    // One write of a single register and one of several, as these are different functions (6 and
    // 16) and both must keep the deadline.
    for (const char* write : {"1:6:8:230", "1:16:8:230,231"}) {
        SCOPED_TRACE(write);
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(ask(port, {write}), std::vector<std::string>{"exception 11"});
        const auto took = std::chrono::steady_clock::now() - asked;
        // The lower bound shows that the write was held until its deadline and not turned away on
        // arrival.
        EXPECT_GE(took, deadline);
        // Far below the rest of the round, which it used to wait for; the
        // slack is for a loaded machine starting the client.
        EXPECT_LT(took, deadline + std::chrono::seconds(10));
    }
    // Still waiting when the round ends, neither write is made.
    const std::string never_made =
        "tundrel_modbus_server_unconfirmed_writes_total{made=\"no\"} 2\n";
    // Starts empty, so the loop fetches the page at least once. Its 600 tries last a minute or
    // more, longer than the 25 s a slow round takes.
    std::string metrics;
    for (int i = 0; i < 600 && !holds(metrics, never_made); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        metrics = metrics_of(poll);
    }
    EXPECT_TRUE(holds(metrics, never_made))
        << metrics.substr(metrics.find("tundrel_modbus_server"));
    // The previous test shows that even an unanswered write is logged with "set to 230", so its
    // absence means that neither write was tried on the unit.
    EXPECT_FALSE(holds(poll.output(), "set to 230")) << poll.output();
    EXPECT_EQ(poll.stop(SIGTERM), 143);
}

TEST_F(ModbusServer, hostile_clients_change_nothing_for_good_ones_or_the_bus)
{
    NEEDS_PYMODBUS();
    // A short interval gives many rounds while the clients are at work, so a disturbed bus would
    // show up as incomplete ones.
    write_file("site.yaml", "lines:\n"
                            "  - units:\n"
                            "      - {name: crac-1, slave: 1, data-id: 1}\n"
                            "      - {name: crac-2, slave: 2, data-id: 2}\n"
                            "interval: 1\n"
                            "modbus:\n"
                            "  server: 127.0.0.1:0\n");
    BackgroundTool poll({"poll", "--config", path("site.yaml"), "--plugin-log", "off", "--out",
                         path("events.ndjson"), "--http", "127.0.0.1:0"},
                        path("poll.log"));
    const std::string port = served_port(poll);
    wait_until_served(port, "1:3:3:1");

    // Filled in by the thread below through a reference, so it must outlive the thread and may be
    // read only after the join.
    ToolRun hostile{};
    std::thread hostile_clients([&] {
        hostile = shell(std::string(PymodbusServer::python) +
                        " " TUNDREL_TEST_TOOLS "/modbus_hostile.py " + port + " 12 2>&1");
    });
    // A well-behaved client meanwhile: every read answered in full.
    std::vector<std::string> requests;
    // Four requests 100 times make 400 in one client run, and three passes make 1200. Together
    // they cover both units and all four read functions.
    for (int i = 0; i < 100; ++i)
        for (const char* request : {"1:3:3:125", "2:4:1:125", "1:1:1:741", "2:2:0:344"})
            requests.push_back(request);
    for (int pass = 0; pass < 3; ++pass) {
        const std::vector<std::string> answers = ask(port, requests);
        ASSERT_EQ(answers.size(), requests.size());
        for (std::size_t i = 0; i < answers.size(); ++i) {
            const std::string& answer = answers[i];
            // An answer in full has one word per address. An exception has two words and can never
            // pass, since the smallest read here wants 125.
            const std::size_t words = std::count(answer.begin(), answer.end(), ' ') + 1;
            const std::size_t wanted = std::stoul(requests[i].substr(requests[i].rfind(':') + 1));
            ASSERT_EQ(words, wanted) << requests[i] << ": " << answer.substr(0, 40);
        }
    }
    hostile_clients.join();
    // The script's closing word shows that it ran to its end; without it the checks above would
    // prove little.
    EXPECT_TRUE(holds(hostile.output, "done")) << hostile.output;
    // Still serving, and the bus kept its pace: every round complete.
    wait_until_served(port, "2:3:3:1");
    // The hostile clients were there, and were closed.
    const std::string metrics = metrics_of(poll);
    // A row with 0 would mean that no connection was closed for that reason, so neither reason may
    // show it.
    for (const char* closed : {"dropped", "displaced"})
        EXPECT_FALSE(
            holds(metrics, std::string("tundrel_modbus_server_closed_connections_total{reason=\"") +
                               closed + "\"} 0\n"))
            << closed << "\n"
            << metrics.substr(metrics.find("tundrel_modbus_server"));
    // The text ends after the space, before the number, because the count depends on how many
    // requests got through.
    EXPECT_TRUE(
        holds(metrics, "tundrel_modbus_server_client_requests_total{client=\"127.0.0.1\"} "))
        << metrics.substr(metrics.find("tundrel_modbus_server"));
    // poll is stopped before its events are read, so the file is no longer being written.
    EXPECT_EQ(poll.stop(SIGTERM), 143);
    // Counts the round events of both units together.
    std::size_t rounds = 0;
    for (const Json::Value& event : read_ndjson(path("events.ndjson"))) {
        if (event["event"] != "round")
            continue;
        ++rounds;
        EXPECT_TRUE(event["complete"].asBool()) << event["round"].asInt();
    }
    // Without a minimum the loop above would pass on an empty file, having checked nothing.
    EXPECT_GE(rounds, 10u);
}

}  // namespace
