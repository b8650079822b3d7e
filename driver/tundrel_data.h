#pragma once
// The packed register image of one unit and the ten poll blocks that fill it.
// The layout is a stored format (history records, host cache): never change it.

#include <cstddef>
#include <cstdint>
#include <iterator>

#pragma pack(push, 1)
struct Tundrel_Data_t {
    std::uint32_t data_id;
    std::uint8_t coils[741];             // coil 1 .. 741
    std::uint8_t discrete_inputs[344];   // discrete input 0 .. 343
    std::uint16_t holding[307];          // holding register 3 .. 309
    std::uint16_t input[196];            // input register 1 .. 196
    std::uint16_t input_fans[24];        // input register 328 .. 351
    std::uint16_t input_cowork[2];       // input register 649 .. 650
    std::uint8_t stamp[7];               // completion time, get_ttime form
};
#pragma pack(pop)

static_assert(sizeof(Tundrel_Data_t) == 2154, "the image is a fixed 2154-byte record");
static_assert(offsetof(Tundrel_Data_t, coils) == 4, "coil block offset");
static_assert(offsetof(Tundrel_Data_t, discrete_inputs) == 745, "discrete input offset");
static_assert(offsetof(Tundrel_Data_t, holding) == 1089, "holding register offset");
static_assert(offsetof(Tundrel_Data_t, input) == 1703, "input register offset");
static_assert(offsetof(Tundrel_Data_t, input_fans) == 2095, "fan array offset");
static_assert(offsetof(Tundrel_Data_t, input_cowork) == 2143, "group control offset");
static_assert(offsetof(Tundrel_Data_t, stamp) == 2147, "time stamp offset");

// Modbus object spaces, by their read function.
enum class Space : std::uint8_t { coil, discrete_input, holding_register, input_register };

struct PollBlock {
    Space space;
    std::uint16_t first;   // first Modbus address requested
    std::uint16_t count;   // bits or registers requested
    std::uint16_t offset;  // image offset of the first address

    constexpr std::size_t bytes() const
    {
        return space == Space::coil || space == Space::discrete_input ? count : 2u * count;
    }
    constexpr bool holds(Space s, unsigned address) const
    {
        return s == space && address >= first && address < first + count;
    }
    // Image offset of an address inside the block.
    constexpr std::size_t offset_of(unsigned address) const
    {
        return offset + (bytes() / count) * (address - first);
    }
};

// One round reads these blocks in this order; poll step 11 + i reads block i.
constexpr PollBlock poll_blocks[] = {
    {Space::coil, 1, 741, 4},
    {Space::discrete_input, 0, 344, 745},
    {Space::holding_register, 3, 125, 1089},
    {Space::holding_register, 128, 125, 1339},
    {Space::holding_register, 253, 57, 1589},
    {Space::input_register, 1, 94, 1703},
    {Space::input_register, 95, 100, 1891},
    {Space::input_register, 195, 2, 2091},
    {Space::input_register, 328, 24, 2095},
    {Space::input_register, 649, 2, 2143},
};
constexpr std::size_t poll_block_count = std::size(poll_blocks);

namespace detail {
constexpr bool blocks_tile_the_image()
{
    std::size_t next = 4;
    for (const PollBlock& block : poll_blocks) {
        if (block.offset != next)
            return false;
        next += block.bytes();
    }
    return next == offsetof(Tundrel_Data_t, stamp);
}
}  // namespace detail
static_assert(detail::blocks_tile_the_image(), "poll blocks fill the image without gap or overlap");

// Index of the block that holds an address, or poll_block_count.
constexpr std::size_t block_of(Space space, unsigned address)
{
    for (std::size_t i = 0; i < poll_block_count; ++i)
        if (poll_blocks[i].holds(space, address))
            return i;
    return poll_block_count;
}
