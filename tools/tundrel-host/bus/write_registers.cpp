/*
 * Makes a register write in three ordered steps: hand the control code to the device, let the
 * driver settle the exchanges it asks for, then read the outcome with a second control code.
 * WriteResult keeps both the outcome and the exchanges, because text needs the exchange error to
 * tell a refusal from silence.
 */
#include "bus/write_registers.h"

#include "driver/control_codes.h"

#include <modbus.h>

#include <stdexcept>

namespace {

// Any code the plug-in does not handle itself is answered with the outcome
// of the last write before the host's own handler sees it.
constexpr int write_outcome_code = 0;

struct Outcome {
    std::int32_t result;
    const char* text;
};

constexpr Outcome outcomes[] = {
    {1, "confirmed"},
    {3, "not confirmed: the unit's answer echoed something else"},
    {-1, "no answer"},
};
constexpr std::int32_t confirmed_outcome = 1;

}  // namespace

bool WriteResult::confirmed() const { return outcome == confirmed_outcome; }

std::string WriteResult::text() const
{
    // The plug-in's "no answer" also covers an answer that refused the write.
    const int error = exchanges.failed ? exchanges.failed->error : 0;
    // libmodbus reports a Modbus exception as MODBUS_ENOBASE plus its code, so exception 2 is
    // recovered by subtraction. Errors outside that range, such as ETIMEDOUT, fall through to the
    // table.
    if (outcome != confirmed_outcome && error > MODBUS_ENOBASE && error < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX)
        return "refused: the unit answered with exception " + std::to_string(error - MODBUS_ENOBASE);
    for (const Outcome& known : outcomes)
        if (known.result == outcome)
            return known.text;
    return "unknown outcome " + std::to_string(outcome);
}

WriteResult write_registers(SPModbus& device, LineDriver& driver, const std::vector<std::uint16_t>& body)
{
    int outsize = 0;
    // Two elements are one register and one value; any other size goes out as a write of several.
    const int code = body.size() == 2 ? control_code::write_register : control_code::write_registers;
    if (device.DeviceIoControl(code, body.data(),
                               static_cast<int>(body.size() * sizeof body[0]), nullptr, 0, outsize) != 0)
        throw std::runtime_error("the plug-in refused control code " + std::to_string(code));
    // The outcome must be read after this: the request is performed only here.
    WriteResult written{0, driver.settle(device)};

    outsize = 0;
    device.DeviceIoControl(write_outcome_code, nullptr, 0, &written.outcome, sizeof written.outcome, outsize);
    // The size reported back is the only sign that outcome was filled in; the call's return value
    // is not used.
    if (outsize != static_cast<int>(sizeof written.outcome))
        throw std::runtime_error("the plug-in gave no write outcome for control code " +
                                 std::to_string(write_outcome_code));
    return written;
}
