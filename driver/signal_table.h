#pragma once
// The unit's snapshot signals: one row per document member, in render order,
// each naming where its raw value lies and how it is shown.

#include "driver/tundrel_data.h"

#include <cstddef>
#include <cstdint>

// How a row turns its raw value into a document value.
enum class Rendering : std::uint8_t {
    flag,         // a coil or discrete-input byte, as a number
    number,       // a register, as a number
    quotient,     // a register divided by the divisor in single precision
    pair,         // two registers, high word first, divided by the divisor in double precision
    enumeration,  // the text listed for the raw code, "无效值" for any other code
    alarms,       // a range of alarm_points: a text member and an "AlertArray" flag each
};

// The texts of an enumeration, indexed by the raw code.
struct TextList {
    const char* const* texts;
    std::size_t count;
};

// Entries first .. end - 1 of alarm_points.
struct AlarmRange {
    std::uint16_t first;
    std::uint16_t end;
};

// One row of the snapshot: where its raw value lies and how it is shown.
struct SignalRow {
    const char* key;        // member name; alarm points carry their own names
    Space space;
    std::uint16_t address;  // Modbus address of the raw value, of the high word for a pair
    Rendering rendering;
    float divisor;          // quotient and pair rows
    TextList texts;         // enumeration rows
    AlarmRange alarms;      // alarm rows
};

// Index of the poll block a row reads. Alarm points are discrete inputs, and
// the discrete-input block holds every one of them.
constexpr std::size_t block_of(const SignalRow& row)
{
    return block_of(row.space, row.rendering == Rendering::alarms ? 0 : row.address);
}

// All rows, grouped by poll block in poll order.
extern const SignalRow signal_rows[];
extern const std::size_t signal_row_count;
