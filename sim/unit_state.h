#pragma once
// The simulated unit's tables, shared by the thread that serves them and by
// whoever inspects or changes them meanwhile.

#include "sim/unit_map.h"

#include <modbus.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <utility>

namespace sim {

class UnitState {
public:
    // Every bit and register of the map at 0.
    UnitState();
    ~UnitState();
    UnitState(const UnitState&) = delete;
    UnitState& operator=(const UnitState&) = delete;

    // Both throw std::out_of_range for an address outside the map.
    std::uint16_t get(Table table, unsigned address) const;
    // Sets a value and holds it there: the unit's own drift leaves it alone.
    // A bit stores whether the value is non-zero.
    void set(Table table, unsigned address, std::uint16_t value);

    // The unit's own change of a value; a held value stays as it is.
    void drift(Table table, unsigned address, std::uint16_t value);

    // Answers a request from the tables, or with the exception the map calls
    // for (see refusal); what libmodbus's reply returned (below 0: not sent).
    int answer(modbus_t* context, const std::uint8_t* request, int length,
                const RequestHead& head);

private:
    // Where a value lives: the byte of a bit or a register.
    struct Slot {
        std::uint8_t* bit;
        std::uint16_t* word;
    };
    Slot slot(Table table, unsigned address) const;
    static void store(Slot at, std::uint16_t value);

    mutable std::mutex mutex_;
    modbus_mapping_t* tables_;
    std::set<std::pair<Table, unsigned>> held_;
};

}  // namespace sim
