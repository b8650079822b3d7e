#include "runtime/modbus_line_timing.h"

#include <algorithm>

namespace hostrt {

namespace {

// Above this speed the protocol fixes the silences instead of counting characters.
constexpr int fixed_silence_above_baud = 19200;
constexpr std::chrono::microseconds fixed_frame_spacing{1750};
constexpr std::chrono::microseconds fixed_character_gap{750};
constexpr std::chrono::microseconds adapter_latency{30000};

}  // namespace

LineTiming::LineTiming(const SerialLine& line)
    : baud_(std::max(line.baud, 1)),
      bits_(1 + line.data_bits + (line.parity == 'N' ? 0 : 1) + line.stop_bits)
{
}

LineTiming::Duration LineTiming::wire_time(std::size_t characters) const
{
    // Whole microseconds, rounded up: a wait computed from it is never short.
    const long long bits = static_cast<long long>(characters) * bits_;
    return Duration((bits * 1000000 + baud_ - 1) / baud_);
}

LineTiming::Duration LineTiming::frame_spacing() const
{
    if (baud_ > fixed_silence_above_baud)
        return fixed_frame_spacing;
    return (wire_time(7) + Duration(1)) / 2;
}

LineTiming::Duration LineTiming::character_gap_limit() const
{
    const Duration protocol =
        baud_ > fixed_silence_above_baud ? fixed_character_gap : (wire_time(3) + Duration(1)) / 2;
    return protocol + adapter_latency;
}

LineTiming::Duration LineTiming::answer_allowance(std::size_t characters) const
{
    const Duration wire = wire_time(characters);
    return wire + wire / 4 + adapter_latency;
}

}  // namespace hostrt
