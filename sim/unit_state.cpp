/*
 * Keeps a unit's values in one libmodbus mapping, which serves both the replies to masters and the
 * host's own reads and changes, under one mutex. Addresses are checked against the map before the
 * tables are touched, because the arrays also cover the gaps between ranges. A value set by the
 * host is remembered as held, and drift then passes it over.
 */
#include "sim/unit_state.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

// The first and last address of a table over all its ranges; the tables
// span them, and the map keeps requests out of the gaps.
AddressRange span_of(Table table)
{
    // Starts inside out, so the table's first range replaces both ends; every table therefore
    // needs at least one range in the map. Input registers, with ranges from 1 to 196, 328 to 351
    // and 649 to 650, span 1 to 650.
    AddressRange span{table, UINT16_MAX, 0};
    for (const AddressRange& range : unit_map)
        if (range.table == table) {
            span.first = std::min(span.first, range.first);
            span.last = std::max(span.last, range.last);
        }
    return span;
}

modbus_mapping_t* new_tables()
{
    const AddressRange coils = span_of(Table::coil);
    const AddressRange inputs = span_of(Table::discrete_input);
    const AddressRange holding = span_of(Table::holding_register);
    const AddressRange input_registers = span_of(Table::input_register);
    // Both ends are included: coils 1 to 741 need 741 entries.
    const auto size = [](const AddressRange& span) { return span.last - span.first + 1; };
    modbus_mapping_t* tables = modbus_mapping_new_start_address(
        coils.first, size(coils), inputs.first, size(inputs), holding.first, size(holding),
        input_registers.first, size(input_registers));
    if (tables == nullptr)
        throw std::bad_alloc();
    return tables;
}

void check_in_map(Table table, unsigned address)
{
    if (!in_map(table, address))
        throw std::out_of_range(std::string(table_name(table)) + " " + std::to_string(address) +
                                " is outside the unit's map");
}

}  // namespace

UnitState::UnitState() : tables_(new_tables()) {}

UnitState::~UnitState() { modbus_mapping_free(tables_); }

UnitState::Slot UnitState::slot(Table table, unsigned address) const
{
    switch (table) {
    case Table::coil:
        // The array begins at the table's start address, not at 0: holding register 3 is element
        // 0. Callers check the address first, as nothing here does.
        return {tables_->tab_bits + (address - tables_->start_bits), nullptr};
    case Table::discrete_input:
        return {tables_->tab_input_bits + (address - tables_->start_input_bits), nullptr};
    case Table::holding_register:
        return {nullptr, tables_->tab_registers + (address - tables_->start_registers)};
    case Table::input_register:
        return {nullptr,
                tables_->tab_input_registers + (address - tables_->start_input_registers)};
    }
    return {};
}

std::uint16_t UnitState::get(Table table, unsigned address) const
{
    check_in_map(table, address);
    std::lock_guard<std::mutex> lock(mutex_);
    const Slot at = slot(table, address);
    // A slot has just one of its pointers set, and which one tells a bit from a register.
    return at.bit != nullptr ? *at.bit : *at.word;
}

void UnitState::set(Table table, unsigned address, std::uint16_t value)
{
    check_in_map(table, address);
    std::lock_guard<std::mutex> lock(mutex_);
    // Held even if the value does not change; nothing takes an address out again, so it stays held
    // as long as this object lives.
    held_.emplace(table, address);
    store(slot(table, address), value);
}

void UnitState::drift(Table table, unsigned address, std::uint16_t value)
{
    check_in_map(table, address);
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested under the same lock as the store, so a set() from another thread cannot slip in
    // between and be overwritten.
    if (held_.count({table, address}) == 0)
        store(slot(table, address), value);
}

void UnitState::store(Slot at, std::uint16_t value)
{
    // libmodbus packs a bit's byte into the reply as it is: only 0 and 1 fit.
    if (at.bit != nullptr)
        *at.bit = value != 0 ? 1 : 0;
    else
        *at.word = value;
}

int UnitState::answer(modbus_t* context, const std::uint8_t* request, int length,
                       const RequestHead& head)
{
    const int exception = refusal(head);
    // Held until the reply is made, so a read of several registers cannot mix values from before
    // and after a set(). A master's write goes straight into the tables and is not marked held, so
    // a later drift may replace it.
    std::lock_guard<std::mutex> lock(mutex_);
    if (exception != 0)
        return modbus_reply_exception(context, request, static_cast<unsigned>(exception));
    return modbus_reply(context, request, length, tables_);
}

}  // namespace sim
