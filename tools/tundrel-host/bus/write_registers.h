#pragma once
// A register write through the plug-in as the host makes it on an operator's
// command: control code 206 (one value) or 210 (several), the exchange, and
// the outcome the plug-in reports for it.

#include "bus/line_driver.h"

#include "host/sp_modbus.h"

#include <cstdint>
#include <string>
#include <vector>

struct WriteResult {
    std::int32_t outcome;  // as the plug-in reports it
    vocab::Exchanges exchanges;

    bool confirmed() const;
    // "confirmed", "not confirmed: ...", "refused: the unit answered with
    // exception N", "no answer"
    std::string text() const;
};

// body: the first register, then the values. Throws std::runtime_error when
// the plug-in refuses the control code or gives no outcome.
WriteResult write_registers(SPModbus& device, LineDriver& driver, const std::vector<std::uint16_t>& body);
