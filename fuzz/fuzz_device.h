#pragma once
// A device on the stand-in host with a clock the scenario moves, and the
// steps scenarios are made of.

#include "driver/control_codes.h"
#include "driver/tundrel.h"
#include "framework/clock.h"
#include "fuzz_input.h"
#include "runtime/host_runtime.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <vector>

namespace fuzz_clock {
inline std::int64_t seconds = 1700000000;
inline void install()
{
    tundrel_clock::set_source({[] { return boost::posix_time::from_time_t(seconds); },
                               [] { return seconds; }});
}
}  // namespace fuzz_clock

// Keeps the recorded calls from growing without bound over a long scenario.
inline void forget_calls(SMDVDevice& device) { hostrt::clear_calls(device); }

// Fills the reply buffers from the input and hands the reply to the device.
inline void deliver_reply(Tundrel& device, FuzzInput& in)
{
    const std::string payload = in.bytes(sizeof device.register_buffer);
    if (in.flag()) {
        std::memset(device.bit_buffer, 0, sizeof device.bit_buffer);
        std::memcpy(device.bit_buffer, payload.data(), std::min(payload.size(), sizeof device.bit_buffer));
        device.process_payload(SPModbus::TAB_BITS, static_cast<unsigned>(payload.size()));
    } else {
        std::memset(device.register_buffer, 0, sizeof device.register_buffer);
        std::memcpy(device.register_buffer, payload.data(), std::min(payload.size(), sizeof device.register_buffer));
        device.process_payload(SPModbus::TAB_REGISTERS, static_cast<unsigned>(payload.size() / 2));
    }
}

// A whole round answered with the same filler, in a later second.
inline void complete_round(Tundrel& device, unsigned char filler)
{
    fuzz_clock::seconds += 1;
    device.RefreshStatus();
    std::memset(device.bit_buffer, filler & 1, sizeof device.bit_buffer);
    std::memset(device.register_buffer, filler, sizeof device.register_buffer);
    for (std::size_t i = 0; i < poll_block_count; ++i)
        device.process_payload(SPModbus::TAB_REGISTERS, 0);
}

// Control request with a body and an output buffer of the stated capacity.
inline void control_request(Tundrel& device, FuzzInput& in)
{
    // The device's own codes, and some it passes on to the host.
    static const int codes[] = {
        control_code::write_register, control_code::write_registers, control_code::query_signal,
        control_code::query_signal_checked, control_code::snapshot_text, control_code::snapshot_object,
        0, 1, -1, 999};
    const int code = in.flag() ? codes[in.in_range(0, std::size(codes) - 1)] : in.integral<int>();
    const std::string body = in.bytes(600);
    const bool null_body = in.flag() && body.empty();
    const int outlen = in.in_range(-8, 70000);
    std::vector<char> out(outlen > 0 ? static_cast<std::size_t>(outlen) : 0);
    int outsize = in.integral<int>();
    device.DeviceIoControl(code, null_body ? nullptr : body.data(), static_cast<int>(body.size()),
                           out.empty() ? nullptr : out.data(), outlen, outsize);
}
