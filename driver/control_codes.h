#pragma once
// The DeviceIoControl codes the device handles itself; every other code goes
// to the host's handler (driver/control.cpp has the handler of each).

namespace control_code {

constexpr int write_register = 206;        // one holding register
constexpr int write_registers = 210;       // several holding registers
constexpr int query_signal = 310;          // a signal query for the host
constexpr int query_signal_checked = 320;  // one the device reads first
constexpr int snapshot_text = 801;         // the snapshot as JSON text
constexpr int snapshot_object = 803;       // the snapshot object itself

// The codes whose request the unit's next reply answers as a register write.
constexpr bool is_register_write(int code)
{
    return code == write_register || code == write_registers;
}

}  // namespace control_code
