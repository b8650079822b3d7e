#pragma once
// A register write asked for from outside (MQTT, Modbus TCP), as the
// outlets queue it and the poll side makes it.

#include <chrono>
#include <cstdint>
#include <string>

namespace vocab {

// One register write asked for, for one unit of the site.
struct RegisterWrite {
    std::string unit;  // its UnitRef name
    std::uint16_t address;
    std::uint16_t value;
    std::chrono::steady_clock::time_point deadline;  // not made after it
    // The Modbus TCP request it was asked by (outlets/modbus_server.h); 0: over MQTT.
    std::uint64_t modbus_ticket = 0;

    bool expired(std::chrono::steady_clock::time_point now) const { return now >= deadline; }
};

}  // namespace vocab
