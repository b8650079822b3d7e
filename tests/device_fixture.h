/*
 * Puts a Tundrel between two test doubles: a clock that moves when the test says so, and a
 * recording host whose outstanding request is answered from a UnitImage. The clock is installed
 * before the device is built. RefreshStatus starts a round, after which answer() takes the
 * request, looks up its poll block, and delivers the bytes stored at that block's offset in the
 * image. The image has the layout of Tundrel_Data_t, so a test sets a value by its Modbus address
 * and finds it again in the device's data.
 */
#pragma once
// A Tundrel device on the stand-in host, with a settable clock and helpers
// that answer the poll chain's requests from a prepared register image.

#include "driver/tundrel.h"
#include "image_layout.h"
#include "runtime/host_runtime.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace test_clock {
// Hands out a reference to one static value, so the source that install() sets reads the present
// time at each call and sees later changes.
inline boost::posix_time::ptime& now()
{
    static boost::posix_time::ptime value;
    return value;
}
inline std::int64_t& epoch()
{
    static std::int64_t value;
    return value;
}
// Starts both clocks at 2024-03-05 08:07:09 local time.
inline void install()
{
    now() = boost::posix_time::time_from_string("2024-03-05 08:07:09");
    // This is 08:07:09 of the same day counted as UTC, so the two clocks agree as in a zone
    // without an offset.
    epoch() = 1709626029;
    tundrel_clock::set_source({[] { return now(); }, [] { return epoch(); }});
}
inline void uninstall() { tundrel_clock::set_source({}); }
// Moves both clocks on.
inline void advance(long seconds)
{
    now() += boost::posix_time::seconds(seconds);
    epoch() += seconds;
}
}  // namespace test_clock

// Image bytes that a unit would deliver: registers in host order.
struct UnitImage {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(sizeof(Tundrel_Data_t), 0);

    // Coils are numbered from 1, so k = 1 is the first byte and k = 0 would hit the byte before
    // them. Input bits below are numbered from 0. Both take one byte per bit.
    void set_coil(unsigned k, unsigned char v) { bytes[image_layout::coils + k - 1] = v; }
    void set_input_bit(unsigned k, unsigned char v) { bytes[image_layout::discrete_inputs + k] = v; }
    void set_register(Space space, unsigned address, std::uint16_t v)
    {
        const std::size_t b = block_of(space, address);
        std::memcpy(&bytes[poll_blocks[b].offset_of(address)], &v, sizeof v);
    }
    void set_holding(unsigned r, std::uint16_t v) { set_register(Space::holding_register, r, v); }
    void set_input(unsigned r, std::uint16_t v) { set_register(Space::input_register, r, v); }
    // Every register and bit a distinct value derived from its image offset.
    static UnitImage all_distinct()
    {
        UnitImage image;
        for (const PollBlock& block : poll_blocks)
            for (unsigned a = block.first; a < block.first + block.count; ++a) {
                const std::size_t at = block.offset_of(a);
                // As many bytes as addresses means a block of bits. Its values run from 1 to 251,
                // so no bit is left at zero. Registers take two bytes: offset 10 gives 71.
                if (block.bytes() == block.count)
                    image.bytes[at] = static_cast<unsigned char>(at % 251 + 1);
                else {
                    const std::uint16_t v = static_cast<std::uint16_t>(at * 7 + 1);
                    std::memcpy(&image.bytes[at], &v, sizeof v);
                }
            }
        return image;
    }
};

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test_clock::install();
        device = std::make_unique<Tundrel>();
    }
    // The device outlives this call, since it is destroyed with the fixture object, and so its
    // destructor runs without the test's clock.
    void TearDown() override { test_clock::uninstall(); }

    // Answers the outstanding request from the image; returns process_payload's result.
    int answer(const UnitImage& unit)
    {
        const hostrt::Request request = hostrt::take_request(*device);
        const PollBlock& block = poll_blocks[block_of(space_of(request.kind), request.address)];
        const unsigned char* from = &unit.bytes[block.offset_of(request.address)];
        if (request.kind == hostrt::Request::read_bits || request.kind == hostrt::Request::read_input_bits)
            return hostrt::deliver_bits(*device, from, request.count);
        // Registers are copied into real 16-bit words because the image is a plain byte array.
        // Bits go out as they lie, one byte each.
        std::vector<std::uint16_t> regs(request.count);
        std::memcpy(regs.data(), from, regs.size() * 2);
        return hostrt::deliver_registers(*device, regs.data(), regs.size());
    }

    // A whole round: RefreshStatus and ten replies.
    void run_round(const UnitImage& unit)
    {
        // Makes the first request. Each answer must then bring up the next one, as answer() needs
        // an outstanding request to take.
        device->RefreshStatus();
        for (std::size_t i = 0; i < poll_block_count; ++i)
            answer(unit);
    }

    std::vector<hostrt::Call> calls_named(const std::string& name) const
    {
        std::vector<hostrt::Call> out;
        for (const hostrt::Call& call : hostrt::calls(*device))
            if (call.name == name)
                out.push_back(call);
        return out;
    }

    static Space space_of(hostrt::Request::Kind kind)
    {
        switch (kind) {
        case hostrt::Request::read_bits: return Space::coil;
        case hostrt::Request::read_input_bits: return Space::discrete_input;
        case hostrt::Request::read_registers: return Space::holding_register;
        // Whatever is not named above counts as an input register, write requests included, so
        // answer() is for the poll chain's reads only.
        default: return Space::input_register;
        }
    }

    std::unique_ptr<Tundrel> device;
};
