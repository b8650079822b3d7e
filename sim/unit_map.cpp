/*
 * Judges requests and addresses by constant data alone. A frame is first cut down to function,
 * address and count, then checked against the table of services, whose entry names the table to
 * look up in the address map. The outcome is 0 or a Modbus exception code, and no state is kept
 * between calls.
 */
#include "sim/unit_map.h"

#include <modbus.h>

#include <iterator>

namespace sim {

namespace {

// Indexed by the numeric value of Table, so the order must match the enum's.
constexpr const char* table_names[] = {"coil", "discrete_input", "holding_register",
                                       "input_register"};

// A function the unit serves, the table it works on and the protocol's limit
// on its quantity.
struct Service {
    int function;
    Table table;
    int max_count;
};

constexpr Service services[] = {
    {MODBUS_FC_READ_COILS, Table::coil, MODBUS_MAX_READ_BITS},
    {MODBUS_FC_READ_DISCRETE_INPUTS, Table::discrete_input, MODBUS_MAX_READ_BITS},
    {MODBUS_FC_READ_HOLDING_REGISTERS, Table::holding_register, MODBUS_MAX_READ_REGISTERS},
    {MODBUS_FC_READ_INPUT_REGISTERS, Table::input_register, MODBUS_MAX_READ_REGISTERS},
    {MODBUS_FC_WRITE_SINGLE_REGISTER, Table::holding_register, 1},
    {MODBUS_FC_WRITE_MULTIPLE_REGISTERS, Table::holding_register, MODBUS_MAX_WRITE_REGISTERS},
};

}  // namespace

bool in_map(Table table, unsigned first, unsigned count)
{
    // The whole run must fit in a single range: input registers 328 with count 24 end at 351 and
    // pass, count 25 ends at 352 and fails. Requiring count >= 1 keeps the end from falling before
    // first.
    for (const AddressRange& range : unit_map)
        if (range.table == table && first >= range.first && count >= 1 &&
            first + count - 1 <= range.last)
            return true;
    return false;
}

const char* table_name(Table table) { return table_names[static_cast<std::size_t>(table)]; }

std::optional<Table> table_named(const std::string& name)
{
    for (std::size_t i = 0; i < std::size(table_names); ++i)
        if (name == table_names[i])
            return static_cast<Table>(i);
    return std::nullopt;
}

RequestHead parse_request(const std::uint8_t* frame, int length, int header_length)
{
    // A byte past the frame's end reads 0, so a read request cut off before its quantity gets
    // count 0, which refusal() turns down.
    const auto pdu_byte = [&](int at) {
        return header_length + at < length ? frame[header_length + at] : 0;
    };
    // Modbus sends the high byte first: 0x01, 0x48 is 328.
    const auto pdu_word = [&](int at) { return pdu_byte(at) << 8 | pdu_byte(at + 1); };
    RequestHead head;
    head.function = pdu_byte(0);
    head.address = pdu_word(1);
    // Write Single Register carries the value to write where the others carry their quantity.
    head.count = head.function == MODBUS_FC_WRITE_SINGLE_REGISTER ? 1 : pdu_word(3);
    return head;
}

int refusal(const RequestHead& head)
{
    for (const Service& service : services) {
        if (service.function != head.function)
            continue;
        // Checked before the address, which also keeps a count below 1 from reaching the unsigned
        // cast.
        if (head.count < 1 || head.count > service.max_count)
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        if (!in_map(service.table, static_cast<unsigned>(head.address),
                    static_cast<unsigned>(head.count)))
            return MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
        return 0;
    }
    return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
}

}  // namespace sim
