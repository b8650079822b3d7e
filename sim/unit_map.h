#pragma once
// The simulated unit's Modbus map: which addresses of which table it answers
// and which functions it serves. Anything else is answered with an exception.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace sim {

enum class Table : std::uint8_t { coil, discrete_input, holding_register, input_register };

// A run of addresses the unit answers, first and last included.
struct AddressRange {
    Table table;
    std::uint16_t first;
    std::uint16_t last;
};

constexpr AddressRange unit_map[] = {
    {Table::coil, 1, 741},
    {Table::discrete_input, 0, 343},
    {Table::holding_register, 3, 309},
    {Table::input_register, 1, 196},
    {Table::input_register, 328, 351},
    {Table::input_register, 649, 650},
};

// Whether every address from first on, count of them, lies in the map.
bool in_map(Table table, unsigned first, unsigned count = 1);

// The name a table has in scenarios and messages ("holding_register"), and back.
const char* table_name(Table table);
std::optional<Table> table_named(const std::string& name);

// The fields of a request that decide its answer.
struct RequestHead {
    int function = 0;
    int address = 0;
    int count = 0;  // bits or registers; 1 for Write Single Register
};

// Reads the head of a request frame of length bytes whose PDU starts at
// header_length; fields the frame is too short for read 0.
RequestHead parse_request(const std::uint8_t* frame, int length, int header_length);

// The exception code the unit answers a request with, or 0 when it serves it:
// an unserved function first, then a quantity outside the protocol's limits,
// then an address outside the map.
int refusal(const RequestHead& head);

}  // namespace sim
