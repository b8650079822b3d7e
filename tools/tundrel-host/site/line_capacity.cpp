/*
 * Works out from the poll blocks how long one round occupies a serial line, and adds up the share
 * of the line the units ask for. Every unit is weighed with the same round time; only the
 * intervals differ.
 */
#include "site/line_capacity.h"

#include "driver/tundrel_data.h"
#include "runtime/modbus_endpoint.h"
#include "runtime/modbus_line_timing.h"

#include <cmath>

namespace {

// A read's request: slave, function, address, count, CRC; its answer:
// slave, function, byte count, data, CRC.
constexpr std::size_t request_characters = 8;
constexpr std::size_t answer_framing = 5;

std::size_t wire_bytes(const PollBlock& block)
{
    // Coils and discrete inputs travel eight to a byte, rounded up: 10 of them take (10 + 7) / 8 =
    // 2 bytes. Registers take two bytes each.
    const bool bits = block.space == Space::coil || block.space == Space::discrete_input;
    return bits ? (block.count + 7u) / 8u : 2u * block.count;
}

}  // namespace

std::chrono::microseconds round_wire_time(const hostrt::SerialLine& line)
{
    const hostrt::LineTiming timing(line);
    std::chrono::microseconds total{0};
    for (const PollBlock& block : poll_blocks)
        total += timing.wire_time(request_characters + answer_framing + wire_bytes(block)) +
                 timing.frame_spacing() + line.message_wait;
    return total;
}

std::string over_subscription(const hostrt::SerialLine& line, const std::vector<UnitPlan>& units)
{
    const double round_s = std::chrono::duration<double>(round_wire_time(line)).count();
    double share = 0;
    for (const UnitPlan& unit : units) {
        const double interval_s = std::chrono::duration<double>(unit.interval).count();
        // One such unit ends the weighing for the whole line, and the division below never sees a
        // zero.
        if (interval_s <= 0)
            return {};
        // A round of 0.6 s every second is 0.6 of the line; two such units make 1.2, told as 120
        // %.
        share += round_s / interval_s;
    }
    if (share <= 1)
        return {};
    const long long percent = std::lround(share * 100);
    return "line " + hostrt::endpoint_text(line) + " cannot serve its units at their intervals: a round "
           "takes at least " + std::to_string(std::lround(round_s * 1000)) +
           " ms on its wire, so their rounds want " +
           std::to_string(percent) + " % of the line before the units' own answer times; " +
           "lengthen the intervals, raise the baud rate or split the units over more lines";
}
