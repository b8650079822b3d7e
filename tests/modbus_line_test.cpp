/*
 * Drives a ModbusLine against simulated units over loopback TCP and pseudo-terminals and checks
 * both what goes over the line and what comes back. A bus object first holds an outstanding
 * request; execute() then carries it out, gives the answer to process_payload or the failure to
 * on_error, and describes both in the Exchange it returns. The first tests use a RecordingBus,
 * which keeps those calls for comparison with the unit's own tables. Others open lines that must
 * be refused, or look at how devices and ports are held and given back. The last part lets a
 * Tundrel device poll whole rounds over each transport, with the poll_blocks table telling which
 * unit address belongs at which place in the image.
 */
#include "driver/tundrel.h"
#include "runtime/host_runtime.h"
#include "runtime/modbus_line.h"
#include "loopback_port.h"
#include "simulated_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using hostrt::ModbusLine;
using sim::Table;
using namespace std::chrono_literals;

// Far above what a unit on loopback needs, also on a machine whose every
// core is busy.
constexpr auto test_timeout = 1000ms;

// A bus device that keeps what the line hands it.
class RecordingBus : public SPModbus {
public:
    // One call of process_payload. The values are copied during the call, so the checks do not
    // depend on what the bus buffers hold later.
    struct Payload {
        tab_type table;
        unsigned length;
        std::vector<std::uint16_t> values;  // bits widened
    };

    // Takes the values from bit_buffer for the two bit tables and from register_buffer for the
    // rest. Answers to writes come through here as well, so a payload need not stem from a read.
    int process_payload(tab_type table, unsigned length) override
    {
        const bool bits = table == TAB_BITS || table == TAB_INPUT_BITS;
        Payload payload{table, length, {}};
        for (unsigned i = 0; i < length; ++i)
            payload.values.push_back(bits ? bit_buffer[i] : register_buffer[i]);
        payloads.push_back(payload);
        return 1;
    }
    // Only counts: the reason for a failure is checked in the Exchange that execute() returns.
    int on_error() override
    {
        ++errors;
        return 0;
    }

    std::vector<Payload> payloads;
    int errors = 0;
};

// Leaves a read outstanding on the bus. Nothing reaches the unit until the bus is passed to
// ModbusLine::execute().
void ask_to_read(SPModbus& bus, Table table, int first, int count)
{
    switch (table) {
    case Table::coil: bus.modbus_read_bits(first, count); break;
    case Table::discrete_input: bus.modbus_read_input_bits(first, count); break;
    case Table::holding_register: bus.modbus_read_registers(first, count); break;
    case Table::input_register: bus.modbus_read_input_registers(first, count); break;
    }
}

TEST(ModbusLine, hands_each_read_over_as_the_host_does)
{
    SimulatedLine unit(Transport::tcp);
    const struct {
        Table source;
        unsigned first;
        unsigned count;
        SPModbus::tab_type table;
    } reads[] = {
        {Table::coil, 12, 4, SPModbus::TAB_BITS},
        {Table::discrete_input, 180, 3, SPModbus::TAB_INPUT_BITS},
        {Table::holding_register, 6, 3, SPModbus::TAB_REGISTERS},
        {Table::input_register, 7, 4, SPModbus::TAB_INPUT_REGISTERS},
    };
    // Neighbouring coils get opposite values within the read of 12 to 15, so they must arrive as
    // values[1] = 1 and values[2] = 0; a copy shifted by one would show.
    unit.unit->set(Table::coil, 13, 1);
    unit.unit->set(Table::coil, 14, 0);
    // Register 8 is the second of the read that starts at 7, so it must arrive as values[1]; with
    // its bytes swapped it would read 0xEFBE.
    unit.unit->set(Table::input_register, 8, 0xBEEF);  // high byte set: shows the host order
    ModbusLine line(unit.master_end, 1, test_timeout);
    for (const auto& read : reads) {
        SCOPED_TRACE(sim::table_name(read.source));
        // A fresh bus for each read, so that the single payload expected below can only come from
        // this exchange, while the line itself stays open across the four.
        RecordingBus bus;
        ask_to_read(bus, read.source, static_cast<int>(read.first), static_cast<int>(read.count));
        const ModbusLine::Exchange exchange = line.execute(bus);
        EXPECT_TRUE(exchange.ok()) << exchange.what();
        ASSERT_EQ(bus.payloads.size(), 1u);
        EXPECT_EQ(bus.payloads[0].table, read.table);
        EXPECT_EQ(bus.payloads[0].length, read.count);
        for (unsigned i = 0; i < read.count; ++i)
            EXPECT_EQ(bus.payloads[0].values[i], unit.unit->get(read.source, read.first + i)) << i;
        EXPECT_EQ(bus.errors, 0);
    }
}

// A single write hands over the register's value, 230. A write of several hands over two figures,
// 16 and 3, in place of the three values sent, so whether those arrived has to be read from the
// unit's own registers.
TEST(ModbusLine, hands_write_answers_over_as_the_acknowledgement_reads_them)
{
    SimulatedLine unit(Transport::tcp);
    ModbusLine line(unit.master_end, 1, test_timeout);

    RecordingBus single;
    single.modbus_write_register(8, 230);
    EXPECT_TRUE(line.execute(single).ok());
    ASSERT_EQ(single.payloads.size(), 1u);
    EXPECT_EQ(single.payloads[0].values, std::vector<std::uint16_t>{230});
    EXPECT_EQ(unit.unit->get(Table::holding_register, 8), 230);

    RecordingBus several;
    const std::uint16_t values[] = {310, 215, 90};
    several.modbus_write_registers(305, 3, values);
    EXPECT_TRUE(line.execute(several).ok());
    ASSERT_EQ(several.payloads.size(), 1u);
    EXPECT_EQ(several.payloads[0].values, (std::vector<std::uint16_t>{16, 3}));
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(unit.unit->get(Table::holding_register, 305 + i), values[i]);
}

// A unit that answers one Write Single Register over TCP echoing another value.
class MisechoingUnit {
public:
    // Binds and listens before the thread starts, so a master can connect as soon as the
    // constructor returns; the connection waits in the backlog until accept takes it. One
    // connection and one request are served, then the thread ends.
    MisechoingUnit()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        port = bind_loopback(listener_);
        listen(listener_, 1);
        thread_ = std::thread([this] {
            const int master = accept(listener_, nullptr, nullptr);
            std::uint8_t frame[12];
            // A Write Single Register request over TCP is 12 bytes: a 7-byte header, the function
            // code, a 2-byte address and a 2-byte value. MSG_WAITALL gathers them even when they
            // come in pieces; a shorter count means the master went away, and then nothing is
            // answered.
            if (recv(master, frame, sizeof frame, MSG_WAITALL) == sizeof frame) {
                frame[11] ^= 1;  // the low byte of the value
                // The correct answer to this request is its exact echo, so the altered frame can
                // go back as it is. MSG_NOSIGNAL turns a connection already closed into an error
                // instead of a SIGPIPE that would end the test program.
                send(master, frame, sizeof frame, MSG_NOSIGNAL);
            }
            close(master);
        });
    }
    // Joins before closing, because the thread still uses the listener. The thread ends only after
    // a master has connected, so a test that creates this unit must open a line to it, or the join
    // waits in accept.
    ~MisechoingUnit()
    {
        thread_.join();
        close(listener_);
    }
    int port = 0;

private:
    int listener_ = -1;
    std::thread thread_;
};

// 230 is 0xE6 in its low byte; the unit flips the lowest bit and echoes 0xE7, which is 231.
// Getting 231 shows that the payload is taken from the answer and not from the request, and that
// the differing echo still counts as a successful exchange.
TEST(ModbusLine, hands_over_the_value_the_unit_echoed)
{
    MisechoingUnit unit;
    ModbusLine line(hostrt::TcpAddress{"127.0.0.1", unit.port}, 1, test_timeout);
    RecordingBus bus;
    bus.modbus_write_register(8, 230);
    EXPECT_TRUE(line.execute(bus).ok());
    ASSERT_EQ(bus.payloads.size(), 1u);
    EXPECT_EQ(bus.payloads[0].values, std::vector<std::uint16_t>{231});
}

TEST(ModbusLine, failed_exchange_goes_to_on_error_with_its_reason)
{
    // The fault applies to the unit's first request only, so the order of the cases below matters:
    // the read of register 8, an address the unit does have, meets the forced exception, and the
    // read of address 2 is then refused by the unit itself.
    sim::Misbehaviour busy{sim::Misbehaviour::Kind::exception, {1}};
    busy.parameter = MODBUS_EXCEPTION_SLAVE_OR_SERVER_BUSY;
    SimulatedLine unit(Transport::tcp, still_unit({{busy}}));
    ModbusLine line(unit.master_end, 1, test_timeout);
    const struct {
        const char* name;
        int address;
        int error;
        const char* text;
    } failures[] = {
        {"exception answer", 8, EMBXSBUSY, "Slave device or server is busy"},
        {"outside the map", 2, EMBXILADD, "Illegal data address"},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        RecordingBus bus;
        bus.modbus_read_registers(failure.address, 1);
        const ModbusLine::Exchange exchange = line.execute(bus);
        // performed() tells that a request was outstanding and was tried, not that it succeeded; a
        // failed exchange is performed but not ok.
        EXPECT_TRUE(exchange.performed());
        EXPECT_EQ(exchange.request.address, failure.address);
        EXPECT_EQ(exchange.error, failure.error);
        EXPECT_EQ(exchange.what(), failure.text);
        EXPECT_EQ(bus.errors, 1);
        EXPECT_TRUE(bus.payloads.empty());
    }
}

// A caller can loop on performed() to drain a bus, as run_round does below, so an idle bus must
// yield an exchange that is not performed, call neither handler and send the unit nothing.
TEST(ModbusLine, nothing_outstanding_is_no_exchange)
{
    SimulatedLine unit(Transport::tcp);
    ModbusLine line(unit.master_end, 1, test_timeout);
    RecordingBus bus;
    const ModbusLine::Exchange exchange = line.execute(bus);
    EXPECT_FALSE(exchange.performed());
    EXPECT_TRUE(bus.payloads.empty());
    EXPECT_EQ(bus.errors, 0);
    EXPECT_EQ(unit.unit->requests(), 0u);
}

TEST(ModbusLine, a_line_that_cannot_be_opened_is_named)
{
    // Kept alive to the end of the test: its socket holds the port without listening, so no other
    // program can start a server there and turn the refusal into a connection.
    const RefusingPort closed;
    const int port = closed.port;

    const struct {
        hostrt::Endpoint endpoint;
        std::string message;
    } cases[] = {
        {hostrt::TcpAddress{"127.0.0.1", port},
         "tcp 127.0.0.1:" + std::to_string(port) + ": Connection refused"},
        {hostrt::SerialLine{"/nonexistent/ttyS9", 19200, 'E', 8, 1},
         "rtu /nonexistent/ttyS9 19200 8E1: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            ModbusLine line(c.endpoint);
            // Records the failure without leaving the loop, so the remaining endpoint is still
            // tried.
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

// A pseudo-terminal, like a USB adapter's driver, has no RS-485 mode: the
// line is refused at once rather than left deaf to every answer.
TEST(ModbusLine, a_device_without_the_kernels_rs485_mode_is_refused)
{
    const NullModem cable;
    // Only the device is given; the 9600 8N1 in the expected message comes from the defaults of
    // SerialLine.
    hostrt::SerialLine line{cable.second()};
    line.rs485 = true;
    try {
        ModbusLine refused(line);
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& error) {
        const std::string said = error.what();
        // The message is checked at its two ends only, since the system's own reason stands
        // between them and may differ from one kernel to another.
        const std::string head = "rtu " + cable.second() + " 9600 8N1: " + cable.second() +
                                 " does not take the kernel's RS-485 mode (rs485: true): ";
        const std::string tail = "; adapters that switch direction themselves, as most USB ones do, need it off";
        EXPECT_EQ(said.rfind(head, 0), 0u) << said;
        // The length is compared first because the subtraction would wrap around for a message
        // shorter than the tail, and substr would throw. Such a message is compared whole, so that
        // the failure shows it.
        EXPECT_EQ(said.size() > tail.size() ? said.substr(said.size() - tail.size()) : said, tail) << said;
    }
}

// Whether a program without CAP_SYS_ADMIN, which the kernel's exclusive
// mode does not stop, may open the device now.
bool unprivileged_may_open(const std::string& device)
{
    const char* const path = device.c_str();
    // The capability is given up in a child process, so the test program keeps its own. The child
    // reports by exit status: 0 for opened, 1 for refused as busy, 2 for another error. Its
    // descriptor closes as it ends, so the probe does not hold the device.
    const pid_t child = fork();
    if (child == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct capabilities[_LINUX_CAPABILITY_U32S_3]{};
        // Reads the present sets first, so that only CAP_SYS_ADMIN is cleared and the others are
        // written back unchanged. The 0 in the header means the calling thread.
        syscall(SYS_capget, &header, capabilities);
        capabilities[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective &= ~CAP_TO_MASK(CAP_SYS_ADMIN);
        syscall(SYS_capset, &header, capabilities);
        // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the device from
        // becoming the controlling terminal. _exit skips the exit handlers and buffered output
        // that the child copied from the test program.
        _exit(open(path, O_RDWR | O_NOCTTY | O_NONBLOCK) != -1 ? 0 : errno == EBUSY ? 1 : 2);
    }
    // -1 does not read as a normal exit, so if waitpid fails the expectation below fails too and
    // the function returns false.
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 2)
        << "neither opened nor refused as busy";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A pseudo-terminal whose device nothing holds but the lines under test:
// the test keeps only its master side.
class LonePty {
public:
    // The device side can be opened only after grantpt and unlockpt, so both come before the name
    // is fetched.
    LonePty()
    {
        char name[64];
        if (master_ == -1 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
            ptsname_r(master_, name, sizeof name) != 0)
            throw std::runtime_error("no pseudo-terminal");
        device_ = name;
    }
    ~LonePty() { close(master_); }
    // The destructor closes the master descriptor, so a copy would close it a second time.
    LonePty(const LonePty&) = delete;
    LonePty& operator=(const LonePty&) = delete;

    const std::string& device() const { return device_; }

private:
    int master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::string device_;
};

// A second master on the bus would read the first's answers: an open serial
// line keeps others off its device, by the lock that serial programs look
// for (root's too, which the kernel's exclusive mode lets in) and by that
// mode. Closing gives the device back, to this program as well.
TEST(ModbusLine, a_serial_device_is_the_open_lines_alone)
{
    const LonePty pty;
    const std::string& device = pty.device();
    const hostrt::SerialLine serial{device};
    {
        // The inner scope ends the first line's life before the checks after it, which need the
        // device released.
        ModbusLine line(serial, 1, test_timeout);
        try {
            // Opened by the same process on purpose: the refusal has to hold within one program
            // too, and the process named in the message is then this one, so its number can be
            // checked with getpid().
            ModbusLine second(serial, 1, test_timeout);
            ADD_FAILURE() << "opened twice";
        } catch (const hostrt::PortInUse& refused) {
            const std::string said = refused.what();
            const std::string head = "rtu " + device + " 9600 8N1: " + device +
                                     " is in use by process " + std::to_string(getpid()) + " (";
            const std::string tail = "); a serial line serves one program at a time";
            EXPECT_EQ(said.rfind(head, 0), 0u) << said;
            EXPECT_EQ(said.size() > tail.size() ? said.substr(said.size() - tail.size()) : said,
                      tail)
                << said;
        }
        // Asked while the first line is still open. The lock alone would not stop this probe,
        // which opens the device without looking for locks; the refusal must come from the
        // exclusive mode.
        EXPECT_FALSE(unprivileged_may_open(device));
    }
    EXPECT_TRUE(unprivileged_may_open(device));
    EXPECT_NO_THROW(ModbusLine again(serial, 1, test_timeout));
}

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// A socket bound to a loopback port and connected to that same port meets
// itself, as a connect to a port nothing listens on sometimes does.
int self_connection(int& port)
{
    // Binding first fixes the local port, so the connect has the same address and port at both
    // ends and TCP completes it as a simultaneous open, with no listener. The port is passed back
    // through the parameter, and the caller owns the socket returned.
    const int self = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    port = bind_loopback(self);
    const sockaddr_in address = loopback(port);
    if (port == 0 || connect(self, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ADD_FAILURE() << "no self-connection: " << std::strerror(errno);
    return self;
}

// Whether a server could start listening on the port now.
bool port_free(int port)
{
    // Binds without SO_REUSEADDR, so a port still held by a connection in TIME_WAIT counts as
    // taken. The socket never listens or connects, so closing it leaves the port as it was.
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    const bool bound = bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(server);
    return bound;
}

TEST(ModbusLine, a_connection_that_met_itself_is_told_and_leaves_its_port_free)
{
    int port = 0;
    const int self = self_connection(port);
    EXPECT_TRUE(hostrt::connected_to_itself(self));
    hostrt::close_with_reset(self);
    EXPECT_TRUE(port_free(port)) << "port " << port << " still taken";

    // What a plain close leaves: the port taken for minutes.
    const int closed_plainly = self_connection(port);
    close(closed_plainly);
    EXPECT_FALSE(port_free(port)) << "a plain close freed the port: the check above shows nothing";

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int listening_port = bind_loopback(listener);
    listen(listener, 1);
    // The counter-example: both ends have the loopback address but different ports, so comparing
    // addresses alone would wrongly report a self-connection. The kernel completes the connect
    // from the backlog, so no accept is needed.
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(listening_port);
    ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_FALSE(hostrt::connected_to_itself(client));
    close(client);
    close(listener);
}

TEST(ModbusLine, reaches_a_unit_again_after_it_restarted)
{
    auto unit = std::make_unique<sim::Simulator>(still_unit());
    // The first unit's endpoint, with the port it was given, is kept so that the second can be
    // started at the same place and the line need not be told of the change.
    const hostrt::Endpoint endpoint = unit->endpoint();
    ModbusLine line(endpoint, 1, test_timeout);
    RecordingBus bus;
    bus.modbus_read_registers(8, 1);
    ASSERT_TRUE(line.execute(bus).ok());

    // The old unit has to be gone before the new one is made, since both use the same endpoint.
    unit.reset();
    sim::Options same_place = still_unit();
    same_place.endpoint = endpoint;
    unit = std::make_unique<sim::Simulator>(std::move(same_place));
    bus.modbus_read_registers(8, 1);
    // This exchange still goes to the connection of the unit that is gone, so it is expected to
    // fail. The line is not replaced: the next exchange must reach the new unit by itself.
    EXPECT_FALSE(line.execute(bus).ok());
    bus.modbus_read_registers(8, 1);
    EXPECT_TRUE(line.execute(bus).ok());
}

// ---- A Tundrel device polling a simulated unit, over each transport -------

struct TransportCase {
    Transport transport;
    int spoiled_answer_error;  // what the master makes of a spoiled frame
};

// Also supplies the test names, through PrintToString at the end, so it may print only characters
// GoogleTest allows there.
std::ostream& operator<<(std::ostream& out, const TransportCase& c) { return out << c.transport; }

// Maps the driver's address spaces to the simulator's tables, so that poll_blocks can be used to
// address the unit. The return after the switch only serves a value outside the four.
Table table_of(Space space)
{
    switch (space) {
    case Space::coil: return Table::coil;
    case Space::discrete_input: return Table::discrete_input;
    case Space::holding_register: return Table::holding_register;
    case Space::input_register: return Table::input_register;
    }
    return Table::coil;
}

class UnitOverLine : public ::testing::TestWithParam<TransportCase> {
protected:
    // May be called again within a test: unit and line are then replaced, while the device keeps
    // its state and its recorded calls.
    void start(sim::MisbehaviourPlan faults = {})
    {
        unit = std::make_unique<SimulatedLine>(GetParam().transport, still_unit(std::move(faults)));
        line = std::make_unique<ModbusLine>(unit->master_end, 1, test_timeout);
    }

    // Drives one round over the line; returns its first failed exchange, if any.
    std::optional<ModbusLine::Exchange> run_round()
    {
        // Starts the round; after that the device itself asks for the next block as answers come
        // in. The loop runs until the device leaves nothing outstanding, even after a failure, and
        // keeps the first failure because later ones may only follow from it.
        device.RefreshStatus();
        std::optional<ModbusLine::Exchange> failed;
        for (ModbusLine::Exchange done = line->execute(device); done.performed();
             done = line->execute(device))
            if (!done.ok() && !failed)
                failed = done;
        return failed;
    }

    void expect_complete_round()
    {
        const std::optional<ModbusLine::Exchange> failed = run_round();
        // The streamed text is evaluated only when the expectation fails, so failed is
        // dereferenced only when it holds an exchange.
        EXPECT_FALSE(failed) << "failed at address " << failed->request.address << ": "
                             << failed->what();
    }

    // Counts the SendSP calls recorded for the device. They add up over rounds, so a test that
    // runs several must call hostrt::clear_calls in between.
    std::size_t published() const
    {
        std::size_t count = 0;
        for (const hostrt::Call& call : hostrt::calls(device))
            count += call.name == "SendSP";
        return count;
    }

    Tundrel device;
    std::unique_ptr<SimulatedLine> unit;
    // Declared after unit, so it is destroyed first and the line closes while its unit still
    // exists.
    std::unique_ptr<ModbusLine> line;
};

TEST_P(UnitOverLine, round_copies_the_units_values_into_the_image)
{
    start();
    // First, middle and last address of every block, each with a value of its
    // own that a copy from the wrong place would not match.
    std::uint16_t distinct = 40000;
    // A block of 10 from address 3, for example, gives 3, 8 and 12. Looking at both ends and the
    // middle catches a wrong start, a wrong length and a wrong step between items.
    for (const PollBlock& block : poll_blocks)
        for (const unsigned address : {block.first + 0u, block.first + block.count / 2u,
                                       block.first + block.count - 1u}) {
            // Bits take one byte each in the image and registers two, so a block with as many
            // bytes as items holds bits. A bit has no room for a value of its own and is inverted
            // instead; registers count up from 40001.
            const bool bit = block.bytes() == block.count;
            const Table table = table_of(block.space);
            unit->unit->set(table, address,
                            bit ? !unit->unit->get(table, address) : ++distinct);
        }

    expect_complete_round();
    EXPECT_EQ(published(), 1u);

    const auto* image = reinterpret_cast<const unsigned char*>(&device.image);
    for (const PollBlock& block : poll_blocks)
        for (const unsigned address : {block.first + 0u, block.first + block.count / 2u,
                                       block.first + block.count - 1u}) {
            SCOPED_TRACE(::testing::Message()
                         << "block at " << block.first << ", address " << address);
            std::uint16_t held = 0;
            // Copies one byte for a bit and two for a register. memcpy is needed because registers
            // may lie at odd offsets in the image, and held starts at zero so that a bit leaves
            // its other byte clear.
            std::memcpy(&held, image + block.offset_of(address), block.bytes() / block.count);
            EXPECT_EQ(held, unit->unit->get(table_of(block.space), address));
        }
}

TEST_P(UnitOverLine, register_writes_reach_the_unit_and_are_confirmed)
{
    start();
    int outsize = 0;
    // The first word is the register address and the rest are the values, one here and three in
    // the second request. DeviceIoControl only leaves the write outstanding; execute() sends it
    // and hands the answer to the device, which then sets write_result.
    const std::uint16_t one[] = {8, 230};
    ASSERT_EQ(device.DeviceIoControl(206, one, sizeof one, nullptr, 0, outsize), 0);
    EXPECT_TRUE(line->execute(device).ok());
    EXPECT_EQ(device.write_result, 1);
    EXPECT_EQ(unit->unit->get(Table::holding_register, 8), 230);

    const std::uint16_t several[] = {305, 310, 215, 90};
    ASSERT_EQ(device.DeviceIoControl(210, several, sizeof several, nullptr, 0, outsize), 0);
    EXPECT_TRUE(line->execute(device).ok());
    EXPECT_EQ(device.write_result, 1);
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(unit->unit->get(Table::holding_register, 305 + i), several[1 + i]);
}

TEST_P(UnitOverLine, faulty_answer_leaves_the_round_unpublished_and_the_next_completes)
{
    const auto fault = [](sim::Misbehaviour::Kind kind, unsigned request) {
        // Requests are counted from 1 and blocks from 0, so a fault on request 3 must fail at
        // poll_blocks[2]; the cases below pair the two figures that way.
        sim::Misbehaviour fault{kind, {request}};
        // Late well past the line's time-out, however late either side runs;
        // the exception a unit gives when it fails.
        fault.parameter = kind == sim::Misbehaviour::Kind::delay
                              ? static_cast<unsigned>(std::chrono::milliseconds(3 * test_timeout).count())
                              : unsigned{MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE};
        return fault;
    };
    const struct {
        const char* name;
        sim::Misbehaviour fault;
        std::size_t failing_block;
        int error;
    } cases[] = {
        {"no answer", fault(sim::Misbehaviour::Kind::drop, 3), 2, ETIMEDOUT},
        {"exception answer", fault(sim::Misbehaviour::Kind::exception, 6), 5, EMBXSFAIL},
        {"spoiled answer", fault(sim::Misbehaviour::Kind::corrupt, 10), 9,
         GetParam().spoiled_answer_error},
        {"late answer", fault(sim::Misbehaviour::Kind::delay, 1), 0, ETIMEDOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The device outlives each case, and each case ends with a published round that would
        // otherwise be counted in the next. start() brings a new unit, whose request count begins
        // again at 1.
        hostrt::clear_calls(device);
        start({{c.fault}});

        const std::optional<ModbusLine::Exchange> failed = run_round();
        ASSERT_TRUE(failed.has_value());
        EXPECT_EQ(failed->request.address, poll_blocks[c.failing_block].first);
        EXPECT_EQ(failed->error, c.error) << failed->what();
        EXPECT_EQ(published(), 0u);

        // The late answer is on the line before the next round begins.
        const unsigned late = c.fault.kind == sim::Misbehaviour::Kind::delay ? 1 : 0;
        const auto given_up = std::chrono::steady_clock::now() + 60s;
        // Only the delay case waits here: the others expect no late answer, so the condition is
        // false at once. The limit of 60 s keeps a lost answer from hanging the test, and the
        // assertion after the loop then reports it.
        while (unit->unit->late_answers() != late && std::chrono::steady_clock::now() < given_up)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(unit->unit->late_answers(), late);

        // Runs on the same line with the late answer already there. It must not be taken for the
        // answer to a new request, or values would land in the wrong block or the round would
        // fail.
        expect_complete_round();
        EXPECT_EQ(published(), 1u);
    }
}

// A Modbus TCP frame carries no checksum, so a spoiled answer shows as bad data; an RTU frame ends
// in a CRC, which fails first. Hence a different expected error for each transport.
INSTANTIATE_TEST_SUITE_P(Transports, UnitOverLine,
                         ::testing::Values(TransportCase{Transport::tcp, EMBBADDATA},
                                           TransportCase{Transport::rtu, EMBBADCRC}),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

}  // namespace
