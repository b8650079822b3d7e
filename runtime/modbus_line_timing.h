#pragma once
// How long things take on a serial line at its baud rate and framing: a
// character's time, the silence that separates frames, and what an answer
// may take once its first character has come. A character is a start bit,
// the data bits, a parity bit if any and the stop bits: 10 bits at 8N1, 11
// at 8E1 or 8N2.

#include "runtime/modbus_endpoint.h"

#include <chrono>
#include <cstddef>

namespace hostrt {

class LineTiming {
public:
    using Duration = std::chrono::microseconds;

    explicit LineTiming(const SerialLine& line);

    int bits_per_character() const { return bits_; }
    Duration character() const { return wire_time(1); }
    // What `characters` take on the wire, back to back.
    Duration wire_time(std::size_t characters) const;
    // The silence that ends a frame and must come before the next: 3.5
    // characters, a fixed 1.75 ms above 19200 baud.
    Duration frame_spacing() const;
    // The longest pause between two characters of one answer before it is
    // taken as broken off: 1.5 characters (0.75 ms above 19200 baud) and
    // what adapters add by handing on received bytes in bursts (a USB
    // adapter's latency timer is 16 ms by default).
    Duration character_gap_limit() const;
    // What an answer of `characters` may take from its first character to
    // its last: its wire time, a quarter more for units whose UART idles
    // between characters, and the adapter's burst latency.
    Duration answer_allowance(std::size_t characters) const;

private:
    int baud_;
    int bits_;
};

}  // namespace hostrt
