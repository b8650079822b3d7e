/*
 * Tests the simulated unit from its parts up to whole lines: the values and motion of a unit,
 * scenario files, the choice of misbehaviours, and then sim::Simulator answering real masters.
 * SimulatedLine starts the simulator and gives the end a master connects to; the helpers here send
 * requests and turn the answers into plain numbers. Misbehaviours are picked by the running number
 * of a request, so a test that aims at request 1 or compares a request count depends on what was
 * sent before. Changes that take time are awaited with a deadline rather than a fixed sleep.
 */
#include "runtime/modbus_line.h"
#include "sim/misbehaviour.h"
#include "sim/running_unit.h"
#include "sim/scenario.h"
#include "simulated_line.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using sim::Misbehaviour;
using sim::Table;
using namespace std::chrono_literals;

// A libmodbus master on a simulated unit, with a short response time-out.
hostrt::ModbusContext connect_master(const hostrt::Endpoint& endpoint, int slave = 1)
{
    hostrt::ModbusContext master = hostrt::new_context(endpoint);
    modbus_set_slave(master.get(), slave);
    // 0 s plus 200000 µs: a read that gets no answer fails after a fifth of a second.
    modbus_set_response_timeout(master.get(), 0, 200000);
    // Throws because a GoogleTest ASSERT cannot be used in a function that returns a value.
    if (modbus_connect(master.get()) == -1)
        throw std::runtime_error(modbus_strerror(errno));
    return master;
}

// Modbus sends numbers high byte first: address 741 is 0x02E5 and goes out as 0x02, 0xE5.
std::uint8_t high_byte(int value) { return static_cast<std::uint8_t>(value >> 8); }
std::uint8_t low_byte(int value) { return static_cast<std::uint8_t>(value); }

// Sends a request as raw bytes, past libmodbus's own checks of quantities;
// returns the exception code of the answer, 0 for a normal answer, -1 for none.
// The count of a Write Single Register is its value; Write Multiple
// Registers writes zeros, or announces none above the protocol's limit.
int exception_for(modbus_t* master, int function, int address, int count)
{
    // The leading 1 is the slave id. libmodbus adds the framing of the transport itself, so
    // neither a TCP header nor a checksum belongs here.
    std::vector<std::uint8_t> request = {1, static_cast<std::uint8_t>(function), high_byte(address),
                                         low_byte(address), high_byte(count), low_byte(count)};
    if (function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS) {
        // The byte count has one byte to fit in: the permitted 123 registers need 246. For more
        // registers it is announced as 0 and no data follows, so the quantity is what is wrong.
        const int bytes = count <= MODBUS_MAX_WRITE_REGISTERS ? 2 * count : 0;
        request.push_back(static_cast<std::uint8_t>(bytes));
        request.insert(request.end(), static_cast<std::size_t>(bytes), 0);
    }
    if (modbus_send_raw_request(master, request.data(), static_cast<int>(request.size())) == -1)
        return -1;
    std::uint8_t answer[MODBUS_MAX_ADU_LENGTH];
    if (modbus_receive_confirmation(master, answer) == -1)
        return -1;
    // The header differs in length between TCP and RTU; behind it comes the function code.
    const std::uint8_t* pdu = answer + modbus_get_header_length(master);
    // An exception answer repeats the function code with its top bit set, so 0x03 comes back as
    // 0x83, and the next byte is the exception code.
    return (pdu[0] & 0x80) != 0 ? pdu[1] : 0;
}

// Probes both sides of each edge of the map. Coils end at 741, so 741 coils from 1 are fine while
// two from 741 reach 742 and are refused. Reading 126 holding registers from 3 stays inside the
// map, which shows that the quantity is checked by itself. Input registers have gaps, so a read
// that starts on a valid address can still run into one.
TEST(Simulator, answers_exactly_the_units_map)
{
    constexpr int none = 0;
    constexpr int bad_function = MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    constexpr int bad_address = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
    constexpr int bad_quantity = MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    const struct {
        int function;
        int address;
        int count;
        int exception;
    } requests[] = {
        {MODBUS_FC_READ_COILS, 1, 741, none},
        {MODBUS_FC_READ_COILS, 0, 1, bad_address},
        {MODBUS_FC_READ_COILS, 741, 2, bad_address},
        {MODBUS_FC_READ_COILS, 1, 0, bad_quantity},
        {MODBUS_FC_READ_COILS, 1, MODBUS_MAX_READ_BITS + 1, bad_quantity},
        {MODBUS_FC_READ_DISCRETE_INPUTS, 0, 344, none},
        {MODBUS_FC_READ_DISCRETE_INPUTS, 343, 2, bad_address},
        {MODBUS_FC_READ_HOLDING_REGISTERS, 3, 125, none},
        {MODBUS_FC_READ_HOLDING_REGISTERS, 2, 1, bad_address},
        {MODBUS_FC_READ_HOLDING_REGISTERS, 253, 57, none},
        {MODBUS_FC_READ_HOLDING_REGISTERS, 309, 2, bad_address},
        {MODBUS_FC_READ_HOLDING_REGISTERS, 3, MODBUS_MAX_READ_REGISTERS + 1, bad_quantity},
        {MODBUS_FC_READ_INPUT_REGISTERS, 1, 125, none},
        {MODBUS_FC_READ_INPUT_REGISTERS, 0, 1, bad_address},
        {MODBUS_FC_READ_INPUT_REGISTERS, 195, 2, none},
        {MODBUS_FC_READ_INPUT_REGISTERS, 196, 2, bad_address},
        {MODBUS_FC_READ_INPUT_REGISTERS, 327, 2, bad_address},
        {MODBUS_FC_READ_INPUT_REGISTERS, 328, 24, none},
        {MODBUS_FC_READ_INPUT_REGISTERS, 351, 2, bad_address},
        {MODBUS_FC_READ_INPUT_REGISTERS, 648, 2, bad_address},
        {MODBUS_FC_READ_INPUT_REGISTERS, 649, 2, none},
        {MODBUS_FC_READ_INPUT_REGISTERS, 650, 2, bad_address},
        {MODBUS_FC_WRITE_SINGLE_REGISTER, 3, 45, none},
        {MODBUS_FC_WRITE_SINGLE_REGISTER, 309, 4321, none},
        {MODBUS_FC_WRITE_SINGLE_REGISTER, 2, 1, bad_address},
        {MODBUS_FC_WRITE_SINGLE_REGISTER, 310, 1, bad_address},
        {MODBUS_FC_WRITE_MULTIPLE_REGISTERS, 307, 3, none},
        {MODBUS_FC_WRITE_MULTIPLE_REGISTERS, 308, 3, bad_address},
        {MODBUS_FC_WRITE_MULTIPLE_REGISTERS, 3, MODBUS_MAX_WRITE_REGISTERS + 1, bad_quantity},
        {MODBUS_FC_WRITE_SINGLE_COIL, 14, 0xFF00, bad_function},
    };
    SimulatedLine unit(Transport::tcp);
    const hostrt::ModbusContext master = connect_master(unit.master_end);
    for (const auto& request : requests) {
        SCOPED_TRACE(::testing::Message() << "function " << request.function << ", address "
                                          << request.address << ", count " << request.count);
        EXPECT_EQ(exception_for(master.get(), request.function, request.address, request.count),
                  request.exception);
    }
    // The later multiple write at this address was refused for its quantity and must not have
    // changed the 45.
    EXPECT_EQ(unit.unit->get(Table::holding_register, 3), 45);
    EXPECT_EQ(unit.unit->get(Table::holding_register, 307), 0);  // zeroed by the multiple write
    // First set to 4321 by the single write, then zeroed with 307 and 308 by the multiple write of
    // three registers.
    EXPECT_EQ(unit.unit->get(Table::holding_register, 309), 0);
}

TEST(RunningUnit, cools_near_its_set_points_without_alarm)
{
    sim::UnitState state;
    sim::load_running_unit(state);
    // Goes through the whole range of discrete inputs, 0 to 343, so that no alarm is left standing
    // in the starting values.
    for (unsigned input = 0; input <= 343; ++input) {
        const bool low_liquid_switch = input == 181 || input == 197;  // 1 reads "normal"
        EXPECT_EQ(state.get(Table::discrete_input, input), low_liquid_switch ? 1 : 0) << input;
    }
    EXPECT_EQ(state.get(Table::coil, 14), 1);
    // Return air within 2 °C and 5 % of its targets, inside its limits.
    EXPECT_NEAR(state.get(Table::input_register, 7), state.get(Table::holding_register, 8), 20);
    // The registers hold tenths, so the tolerance of 50 is 5 % and the 20 above is 2 °C.
    EXPECT_NEAR(state.get(Table::input_register, 8), state.get(Table::holding_register, 13), 50);
    // Registers 7 and 6 hold the lower and the upper limit; the value must lie strictly between
    // them.
    EXPECT_GT(state.get(Table::input_register, 7), state.get(Table::holding_register, 7));
    EXPECT_LT(state.get(Table::input_register, 7), state.get(Table::holding_register, 6));
}

TEST(UnitMotion, a_seed_gives_one_course_that_keeps_every_row_in_its_band)
{
    constexpr int ticks = 300;
    sim::UnitState first, again, other;
    for (sim::UnitState* state : {&first, &again, &other})
        sim::load_running_unit(*state);
    // Two motions share the seed 7 and the third has 8. Each one moves its own state, so equal
    // courses can come only from equal seeds.
    sim::UnitMotion first_motion(7), again_motion(7), other_motion(8);
    for (int tick = 0; tick < ticks; ++tick) {
        first_motion.step(first);
        again_motion.step(again);
        other_motion.step(other);
    }
    // Collected over all rows, because single values may agree by chance under different seeds.
    bool seeds_differ = false;
    // A row describes count neighbouring addresses, beginning at first, with one starting value
    // and one kind of drift.
    for (const sim::UnitValue& row : sim::running_unit())
        for (unsigned address = row.first; address < row.first + row.count; ++address) {
            SCOPED_TRACE(::testing::Message() << sim::table_name(row.table) << " " << address);
            const int value = first.get(row.table, address);
            EXPECT_EQ(value, again.get(row.table, address));
            seeds_differ |= value != other.get(row.table, address);
            switch (row.drift) {
            case sim::Drift::none:
                EXPECT_EQ(value, row.value);
                break;
            // The distance from the starting value is bounded, not just the size of a step, so it
            // holds however many ticks have passed.
            case sim::Drift::wander:
                EXPECT_LE(std::abs(value - row.value), row.span);
                break;
            // Counting has no random part: a span of 1 gives exactly 300 more after 300 ticks.
            case sim::Drift::count:
                EXPECT_EQ(value, row.value + ticks * row.span);
                break;
            }
        }
    EXPECT_TRUE(seeds_differ);
}

// A value set from outside is no longer moved, so a test can pin one on a unit that is in motion.
// Registers 7 and 21 cover both kinds of drift.
TEST(UnitMotion, leaves_set_values_alone)
{
    sim::UnitState state;
    sim::load_running_unit(state);
    state.set(Table::input_register, 7, 300);  // wanders
    state.set(Table::input_register, 21, 5);   // counts
    sim::UnitMotion motion(1);
    for (int tick = 0; tick < 50; ++tick)
        motion.step(state);
    EXPECT_EQ(state.get(Table::input_register, 7), 300);
    EXPECT_EQ(state.get(Table::input_register, 21), 5);
}

TEST(UnitState, refuses_addresses_outside_the_map)
{
    sim::UnitState state;
    // 200 lies in the gap of the input registers between 196 and 328, and coil 0 lies below the
    // first coil, so both ends and holes are refused.
    EXPECT_THROW(state.get(Table::input_register, 200), std::out_of_range);
    EXPECT_THROW(state.set(Table::coil, 0, 1), std::out_of_range);
    state.set(Table::coil, 741, 7);
    EXPECT_EQ(state.get(Table::coil, 741), 1);  // a bit holds 0 or 1
}

TEST(Scenario, runs_actions_in_time_order_and_file_order_within_a_time)
{
    sim::Scenario scenario = sim::Scenario::parse(R"(
- {at: 10, discrete_input: 1, value: 1}
- {at: 0.5, holding_register: 8, value: 230}
- {at: 10, discrete_input: 1, value: 0}
- {at: 0, coil: 14, value: 0}
)",
                                                  "test.yaml");
    ASSERT_EQ(scenario.actions().size(), 4u);
    sim::UnitState state;
    // Set to 1 first, so that the 0 written by the action can be seen.
    state.set(Table::coil, 14, 1);

    // run_due carries out everything due at the given second and returns the time of the next
    // action, here the 0.5 that stands second in the file.
    EXPECT_EQ(scenario.run_due(0, state), 0.5);
    EXPECT_EQ(state.get(Table::coil, 14), 0);
    EXPECT_EQ(state.get(Table::holding_register, 8), 0);

    // 9.9 is past 0.5 but short of 10, so just one more action runs.
    EXPECT_EQ(scenario.run_due(9.9, state), 10.0);
    EXPECT_EQ(state.get(Table::holding_register, 8), 230);

    // Both actions at 10 run in this call. The input ends at 0 because the one setting 0 is later
    // in the file. No time is returned once nothing is left.
    EXPECT_EQ(scenario.run_due(10, state), std::nullopt);
    EXPECT_EQ(state.get(Table::discrete_input, 1), 0);

    // An empty file is a scenario without actions, not an error.
    EXPECT_TRUE(sim::Scenario::parse("", "empty.yaml").actions().empty());
}

// A message starts with the source name given to parse, then the number of the action counted from
// 1. In the last row the first action is complete, so the message names action 2.
TEST(Scenario, names_the_action_and_what_is_wrong_with_it)
{
    const struct {
        const char* yaml;
        const char* message;
    } cases[] = {
        {"{at: 1}", "s.yaml: is not a list of actions"},
        {"- [1, 2]", "s.yaml: action 1: is not a mapping"},
        {"- {coil: 14, value: 0}", "s.yaml: action 1: has no \"at\""},
        {"- {at: -1, coil: 14, value: 0}", "s.yaml: action 1: \"at\" must be 0 or more seconds"},
        {"- {at: soon, coil: 14, value: 0}", "s.yaml: action 1: \"at\" is not a number"},
        {"- {at: 0, value: 0}",
         "s.yaml: action 1: names no coil, discrete_input, holding_register or input_register"},
        {"- {at: 0, coil: 14, holding_register: 8, value: 0}",
         "s.yaml: action 1: names more than one address"},
        {"- {at: 0, register: 8, value: 1}", "s.yaml: action 1: unknown key \"register\""},
        {"- {at: 0, coil: 742, value: 0}", "s.yaml: action 1: coil 742 is outside the unit's map"},
        {"- {at: 0, input_register: 200, value: 0}",
         "s.yaml: action 1: input_register 200 is outside the unit's map"},
        {"- {at: 0, coil: 14, value: 2}", "s.yaml: action 1: a bit's value must be 0 or 1"},
        {"- {at: 0, holding_register: 8, value: 65536}",
         "s.yaml: action 1: a register's value must be 0 to 65535"},
        {"- {at: 0, holding_register: 8, value: 1.5}",
         "s.yaml: action 1: \"value\" is not a whole number"},
        {"- {at: 0, coil: 14, value: 0}\n- {at: 1, coil: 14}",
         "s.yaml: action 2: has no \"value\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaml);
        try {
            sim::Scenario::parse(c.yaml, "s.yaml");
            // Reached only when parse threw nothing, which would otherwise let the row pass
            // unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(Scenario, loads_a_file_and_names_one_it_cannot_read_or_that_never_ends)
{
    const std::string path = ::testing::TempDir() + "scenario_test.yaml";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // load reads it.
    std::ofstream(path) << "- {at: 5, holding_register: 8, value: 230}\n";
    EXPECT_EQ(sim::Scenario::load(path).actions().size(), 1u);
    // Removed so that the same path now serves as a file that cannot be read.
    std::remove(path.c_str());
    try {
        sim::Scenario::load(path);
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), path + ": cannot be read");
    }
    try {
        // This device delivers zeros without end, so load has to stop by counting bytes; waiting
        // for the end of the file would hang the test.
        sim::Scenario::load("/dev/zero");
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "/dev/zero: more than 1048576 bytes");
    }
}

// Polls until the condition holds or a generous deadline passes.
template <typename Condition>
bool eventually(Condition condition)
{
    // A steady clock, so that a change of the system time neither shortens nor stretches the wait.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    // Asks once more after the loop, so a condition met during the last sleep still counts. It
    // must therefore stay true once it is, and asking must have no side effects.
    return condition();
}

TEST(Simulator, plays_its_scenario_from_the_start)
{
    sim::Options options = still_unit();
    options.units.front().scenario = sim::Scenario::parse(
        "- {at: 0, input_register: 7, value: 300}\n- {at: 1, coil: 14, value: 0}\n", "s.yaml");
    sim::Simulator unit(std::move(options));
    // Read without waiting: actions at time 0 are done before the constructor returns. The coil
    // still has its starting value because its action is due a second later.
    EXPECT_EQ(unit.get(Table::input_register, 7), 300);
    EXPECT_EQ(unit.get(Table::coil, 14), 1);
    EXPECT_TRUE(eventually([&] { return unit.get(Table::coil, 14) == 0; }));
}

TEST(Simulator, moves_its_measurements_every_tick)
{
    // Plain options instead of still_unit, whose tick of 0 keeps the values from moving.
    sim::Options options;
    options.tick = 10ms;
    sim::Simulator unit(std::move(options));
    // Register 21 counts upwards, so growth is certain; a wandering value could return to where it
    // began.
    const std::uint16_t start = unit.get(Table::input_register, 21);
    EXPECT_TRUE(eventually([&] { return unit.get(Table::input_register, 21) > start; }));
}

// Requests of one round of the poll, as heads, request n in position n - 1.
std::vector<sim::RequestHead> poll_round_heads()
{
    return {
        {MODBUS_FC_READ_COILS, 1, 741},
        {MODBUS_FC_READ_DISCRETE_INPUTS, 0, 344},
        {MODBUS_FC_READ_HOLDING_REGISTERS, 3, 125},
        {MODBUS_FC_READ_HOLDING_REGISTERS, 128, 125},
        {MODBUS_FC_READ_HOLDING_REGISTERS, 253, 57},
        {MODBUS_FC_READ_INPUT_REGISTERS, 1, 94},
        {MODBUS_FC_READ_INPUT_REGISTERS, 95, 100},
        {MODBUS_FC_READ_INPUT_REGISTERS, 195, 2},
        {MODBUS_FC_READ_INPUT_REGISTERS, 328, 24},
        {MODBUS_FC_READ_INPUT_REGISTERS, 649, 2},
    };
}

// One letter per request: '.' untouched, 'd' drop, 'x' exception, 'c' corrupt, 'l' late.
std::string picks(sim::MisbehaviourPicker picker, unsigned requests)
{
    const std::vector<sim::RequestHead> round = poll_round_heads();
    std::string letters;
    // Walks the round of ten again and again: request 11 has the same head as request 1.
    for (unsigned number = 1; number <= requests; ++number) {
        // Request n arrives n seconds into the run.
        const Misbehaviour* misbehaviour = picker.pick(number, round[(number - 1) % round.size()], number);
        // The number of the kind indexes the letters, so the string has to follow the order of the
        // Kind enumerators.
        letters += misbehaviour == nullptr ? '.' : "dxcl"[static_cast<int>(misbehaviour->kind)];
    }
    return letters;
}

// The second member, the list of request numbers, stays empty in these helpers, so that just the
// one criterion they set decides.
Misbehaviour every(Misbehaviour::Kind kind, unsigned nth)
{
    Misbehaviour misbehaviour{kind, {}};
    misbehaviour.every = nth;
    return misbehaviour;
}

// A probability of 1 hits each request; lower values depend on the seed of the picker.
Misbehaviour by_chance(Misbehaviour::Kind kind, double probability)
{
    Misbehaviour misbehaviour{kind, {}};
    misbehaviour.probability = probability;
    return misbehaviour;
}

// With the default address of -1 the function alone decides, so reads at any address match.
Misbehaviour aimed_at(Misbehaviour::Kind kind, int function, int address = -1)
{
    Misbehaviour misbehaviour{kind, {}};
    misbehaviour.function = function;
    misbehaviour.address = address;
    return misbehaviour;
}

// The start is included and the end is not: 4 to 7 hits the requests arriving at 4, 5 and 6
// seconds.
Misbehaviour in_time(Misbehaviour::Kind kind, double from_s, double until_s)
{
    Misbehaviour misbehaviour{kind, {}};
    misbehaviour.from_s = from_s;
    misbehaviour.until_s = until_s;
    return misbehaviour;
}

// The expected letters follow from the round of heads: the read at 328 is the ninth request, and
// the holding register reads are numbers 3 to 5. In the last case request 4 matches both the drop
// and the every-second rule, and the drop wins because it is listed first.
TEST(MisbehaviourPicker, picks_by_number_rate_chance_target_and_time_first_misbehaviour_first)
{
    constexpr Misbehaviour::Kind drop = Misbehaviour::Kind::drop;
    constexpr Misbehaviour::Kind exception = Misbehaviour::Kind::exception;
    const struct {
        const char* name;
        std::vector<Misbehaviour> misbehaviours;
        const char* expected;
    } cases[] = {
        {"numbers", {Misbehaviour{drop, {3, 7}}}, "..d...d....."},
        {"every fifth", {every(exception, 5)}, "....x....x.."},
        {"certain chance", {by_chance(Misbehaviour::Kind::corrupt, 1)}, "cccccccccccc"},
        {"fan array reads", {aimed_at(Misbehaviour::Kind::delay, MODBUS_FC_READ_INPUT_REGISTERS, 328)}, "........l..."},
        {"holding register reads", {aimed_at(drop, MODBUS_FC_READ_HOLDING_REGISTERS)}, "..ddd......."},
        {"from 4 s to 7 s", {in_time(drop, 4, 7)}, "...ddd......"},
        {"first misbehaviour first", {Misbehaviour{drop, {4}}, every(exception, 2)}, ".x.d.x.x.x.x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The plan consists of the misbehaviours and a seed of 1, which matters only for those
        // with a probability.
        EXPECT_EQ(picks(sim::MisbehaviourPicker({c.misbehaviours, 1}), 12), c.expected);
    }
}

TEST(MisbehaviourPicker, chance_follows_the_seed)
{
    const Misbehaviour sometimes = by_chance(Misbehaviour::Kind::drop, 0.5);
    // With an even chance over 64 requests, both letters are expected. The fixed seed makes the
    // outcome repeatable, so the checks below do not depend on luck from run to run.
    const std::string once = picks(sim::MisbehaviourPicker({{sometimes}, 9}), 64);
    EXPECT_EQ(picks(sim::MisbehaviourPicker({{sometimes}, 9}), 64), once);
    EXPECT_NE(picks(sim::MisbehaviourPicker({{sometimes}, 10}), 64), once);
    EXPECT_NE(once.find('d'), std::string::npos);
    EXPECT_NE(once.find('.'), std::string::npos);
}

TEST(Simulator, on_rtu_answers_its_own_slave_id_only)
{
    SimulatedLine unit(Transport::rtu);
    std::uint16_t value = 0;
    {
        // The inner block closes this master before the next one opens the same end of the null
        // modem.
        const hostrt::ModbusContext other = connect_master(unit.master_end, 2);
        EXPECT_EQ(modbus_read_registers(other.get(), 8, 1, &value), -1);
        // On a serial bus a unit keeps silent about requests for other slaves, so the master sees
        // a time-out rather than an exception.
        EXPECT_EQ(errno, ETIMEDOUT);
    }
    const hostrt::ModbusContext own = connect_master(unit.master_end, 1);
    // Only the foreign read is meant to time out: the own one may take long
    // on a loaded machine.
    modbus_set_response_timeout(own.get(), 2, 0);
    EXPECT_EQ(modbus_read_registers(own.get(), 8, 1, &value), 1) << modbus_strerror(errno);
    EXPECT_EQ(value, unit.unit->get(Table::holding_register, 8));
}

TEST(Simulator, stop_does_not_wait_for_an_answer_held_back)
{
    // Aimed at request 1, so the first read below gets no answer within the master's wait.
    Misbehaviour late{Misbehaviour::Kind::delay, {1}};
    late.parameter = 60000;
    SimulatedLine unit(Transport::tcp, still_unit({{late}}));
    const hostrt::ModbusContext master = connect_master(unit.master_end);
    std::uint16_t value = 0;
    EXPECT_EQ(modbus_read_registers(master.get(), 8, 1, &value), -1);
    // A request counts when it arrives, even though its answer is still held back.
    EXPECT_EQ(unit.unit->requests(), 1u);
    const auto begun = std::chrono::steady_clock::now();
    unit.unit->stop();
    // Wide enough for a loaded machine, yet a stop that sat out the held-back answer would overrun
    // it.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 30s);
}

}  // namespace

namespace {

// Reads one holding register through the line; the exchange's error, 0 when answered.
int read_register(hostrt::ModbusLine& line)
{
    // The payload hook is overridden with an empty one because only the error of the exchange
    // matters here.
    struct Bus : SPModbus {
        int process_payload(tab_type, unsigned) override { return 1; }
    } bus;
    // Puts the request on the bus object; execute then carries it out over the line.
    bus.modbus_read_registers(8, 1);
    return line.execute(bus).error;
}

TEST(Simulator, over_tcp_serves_several_masters_at_once_an_idle_one_blocking_none)
{
    SimulatedLine unit(Transport::tcp);
    // Connected, but never asking anything.
    const hostrt::ModbusContext idle = connect_master(unit.master_end);
    hostrt::ModbusLine first(unit.master_end, 1, 1000ms);
    hostrt::ModbusLine second(unit.master_end, 1, 1000ms);
    // One element per thread, so no lock is needed; the results are read after the join.
    std::vector<int> errors(2);
    std::thread other([&] {
        // Keeps the first error and sends nothing more after it, so a later success cannot hide a
        // failure.
        for (int i = 0; i < 20; ++i)
            errors[1] = errors[1] != 0 ? errors[1] : read_register(second);
    });
    for (int i = 0; i < 20; ++i)
        errors[0] = errors[0] != 0 ? errors[0] : read_register(first);
    other.join();
    EXPECT_EQ(errors, (std::vector<int>{0, 0}));
    // Two lines with 20 reads each; the idle connection adds no request.
    EXPECT_EQ(unit.unit->requests(), 40u);
}

// And the line names each as it is: libmodbus's text for the codes the
// protocol defines, the number for any other.
TEST(Simulator, sends_any_exception_code_it_is_told_to)
{
    const struct {
        std::uint8_t code;
        const char* said;
    } codes[] = {
        {0, "exception 0 (not a Modbus exception code)"},
        {1, "Illegal function"},
        {11, "Target device failed to respond"},
        {12, "exception 12 (not a Modbus exception code)"},
        {255, "exception 255 (not a Modbus exception code)"},
    };
    for (const auto& c : codes) {
        SCOPED_TRACE(c.said);
        // Covers requests 1 and 2: the raw one sent by exception_for and then the one sent through
        // the line.
        Misbehaviour refuse{Misbehaviour::Kind::exception, {1, 2}};
        refuse.parameter = c.code;
        SimulatedLine unit(Transport::tcp, still_unit({{refuse}}));
        const hostrt::ModbusContext master = connect_master(unit.master_end);
        // For code 0 this result equals that of a normal answer; the text checked below tells the
        // two apart.
        EXPECT_EQ(exception_for(master.get(), MODBUS_FC_READ_HOLDING_REGISTERS, 8, 1), c.code);
        hostrt::ModbusLine line(unit.master_end, 1, 1000ms);
        struct Bus : SPModbus {
            int process_payload(tab_type, unsigned) override { return 1; }
        } bus;
        bus.modbus_read_registers(8, 1);
        EXPECT_EQ(line.execute(bus).what(), c.said);
    }
}

}  // namespace

namespace {

// Reads holding register 8 of the unit at `slave`: its value, or minus the
// error. A unit meant to answer gets long on a loaded machine, one meant
// to stay silent the master's short wait.
int read_at(modbus_t* master, int slave, bool answers)
{
    // One connection serves all units: the slave id is changed before each read.
    modbus_set_slave(master, slave);
    // 5 s for a unit that should answer, 0.2 s for one that should not.
    modbus_set_response_timeout(master, answers ? 5 : 0, answers ? 0 : 200000);
    std::uint16_t value = 0;
    if (modbus_read_registers(master, 8, 1, &value) == -1) {
        // Saved at once, because the flush may change errno.
        const int error = errno;
        // Discards bytes that are still waiting, so the next read does not take them for its own
        // answer.
        modbus_flush(master);
        // Negative, so an error cannot be confused with a register value of 0 to 65535.
        return -error;
    }
    return value;
}

// Runs the same checks over TCP and over RTU, where slave ids choose among units on one line.
class SimulatedBus : public ::testing::TestWithParam<Transport> {};

TEST_P(SimulatedBus, each_unit_has_its_own_values_and_misbehaviour)
{
    sim::Options options = still_unit();
    // The added units have default options; the first keeps those set by still_unit.
    options.units.resize(3);
    options.units[0].slave = 2;
    options.units[1].slave = 5;
    options.units[2].slave = 9;
    Misbehaviour dead{Misbehaviour::Kind::drop, {}};
    // Drops each request, so the unit behaves as if it were switched off.
    dead.every = 1;
    options.units[1].misbehaviour.misbehaviours = {dead};
    SimulatedLine bus(GetParam(), std::move(options));
    // Distinct values show which unit really answered.
    bus.unit->state(2).set(Table::holding_register, 8, 222);
    bus.unit->state(9).set(Table::holding_register, 8, 999);
    const hostrt::ModbusContext master = connect_master(bus.master_end);

    EXPECT_EQ(read_at(master.get(), 2, true), 222);
    EXPECT_EQ(read_at(master.get(), 5, false), -ETIMEDOUT);
    EXPECT_EQ(read_at(master.get(), 9, true), 999);
    // An address nobody has: silence on a bus, a gateway's exception over TCP.
    EXPECT_EQ(read_at(master.get(), 3, false),
              GetParam() == Transport::tcp ? -(MODBUS_ENOBASE + MODBUS_EXCEPTION_GATEWAY_TARGET)
                                           : -ETIMEDOUT);
    // The dead unit counted the request it dropped, while the one for address 3 is counted for
    // none of the units.
    EXPECT_EQ(bus.unit->requests(2), 1u);
    EXPECT_EQ(bus.unit->requests(5), 1u);
    EXPECT_EQ(bus.unit->requests(9), 1u);

    // A write reaches its own unit only.
    modbus_set_slave(master.get(), 9);
    modbus_set_response_timeout(master.get(), 5, 0);
    // The return value is the number of registers written.
    EXPECT_EQ(modbus_write_register(master.get(), 8, 4321), 1) << modbus_strerror(errno);
    EXPECT_EQ(bus.unit->state(9).get(Table::holding_register, 8), 4321);
    EXPECT_EQ(bus.unit->state(2).get(Table::holding_register, 8), 222);

    // The dead one comes back, another dies; the third goes on answering.
    bus.unit->misbehave(5, {});
    // The plan is replaced while the simulator runs, with no restart and no new connection for the
    // master.
    bus.unit->misbehave(2, {{dead}, 1});
    // No value was set for unit 5, so the expected one is read from its state.
    EXPECT_EQ(read_at(master.get(), 5, true), bus.unit->state(5).get(Table::holding_register, 8));
    EXPECT_EQ(read_at(master.get(), 2, false), -ETIMEDOUT);
    EXPECT_EQ(read_at(master.get(), 9, true), 4321);
    EXPECT_THROW(bus.unit->state(3), std::out_of_range);
}

// The printed names tcp and rtu come from the stream operator of Transport and end up in the test
// names.
INSTANTIATE_TEST_SUITE_P(Transports, SimulatedBus, ::testing::Values(Transport::tcp, Transport::rtu),
                         ::testing::PrintToStringParamName());

TEST(Simulator, refuses_two_units_at_one_address)
{
    // The resize below adds a unit with the same default slave id as the first one, and the
    // constructor has to refuse the pair.
    sim::Options options = still_unit();
    options.units.resize(2);
    EXPECT_THROW(sim::Simulator{std::move(options)}, std::invalid_argument);
}

// CPU time of the whole process over all its threads, so the simulator's own threads count while
// sleeping does not.
double cpu_seconds()
{
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// The device is reached through a link, as an adapter's stable name is, so
// that a second null modem can stand in for the adapter plugged in again.
TEST(Simulator, waits_idle_for_a_serial_device_that_went_and_serves_it_when_back)
{
    // The process id keeps test runs at the same time from sharing one link.
    const std::filesystem::path device = ::testing::TempDir() + "sim_adapter_" + std::to_string(getpid());
    auto modem = std::make_unique<NullModem>();
    std::filesystem::create_symlink(modem->first(), device);
    // Guards the text below, which report extends while the test reads it from another thread.
    std::mutex mutex;
    std::string said;
    sim::Options options = still_unit();
    options.endpoint = hostrt::SerialLine{device.string()};
    options.report = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        said += what + "\n";
    };
    // Declared after the mutex and the text its report refers to, so it is destroyed before them.
    sim::Simulator unit(std::move(options));
    // The text only ever grows, so a message once heard stays found, as eventually needs.
    const auto heard = [&](const std::string& text) {
        return eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return said.find(text) != std::string::npos;
        });
    };

    // The device behind the link disappears, but the link itself stays and points to nothing.
    modem.reset();
    ASSERT_TRUE(heard(" is gone (")) << said;
    // Taken after the loss has been reported, so just the time spent waiting is measured.
    const double before = cpu_seconds();
    std::this_thread::sleep_for(3s);
    // Spinning would take a good share of the 3 s even on a busy machine.
    EXPECT_LT(cpu_seconds() - before, 0.3);

    modem = std::make_unique<NullModem>();
    // The old link has to go first, because create_symlink fails on a name that exists.
    std::filesystem::remove(device);
    std::filesystem::create_symlink(modem->first(), device);
    ASSERT_TRUE(heard(" is back")) << said;
    // The master connects only after the unit has reported the device as back; a request sent
    // earlier could meet no listener.
    const hostrt::ModbusContext master = connect_master(hostrt::SerialLine{modem->second()});
    EXPECT_EQ(read_at(master.get(), 1, true), unit.get(Table::holding_register, 8));
    // Stopped before the link is removed, so the unit does not lose its device name while running.
    unit.stop();
    std::filesystem::remove(device);
}

}  // namespace
