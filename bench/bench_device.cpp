/*
 * Plays the host for a device: each round moves the clock on, changes the values if asked to,
 * calls RefreshStatus and then hands over the poll blocks in table order. A block is copied into
 * the device's bit or register buffer before process_payload is called for it. The clock is one
 * variable for the whole process.
 */
#include "bench_device.h"

#include "bench_config.h"

#include "framework/clock.h"
#include "runtime/host_runtime.h"

#include <boost/date_time/posix_time/conversion.hpp>

#include <cstring>

namespace {

// Shared by the devices: a round of each of 64 moves it on 64 seconds.
std::int64_t now_seconds = 1700000000;

void install_clock()
{
    tundrel_clock::set_source({[] { return boost::posix_time::from_time_t(now_seconds); },
                               [] { return now_seconds; }});
}

constexpr bool holds_bits(const PollBlock& block) { return block.bytes() == block.count; }

}  // namespace

UnitValues::UnitValues() : random_(20240611u)
{
    const PollBlock& last = poll_blocks[poll_block_count - 1];
    // The last block's end gives the size, so the table must be in ascending offset order; gaps
    // between blocks stay zero.
    bytes_.resize(offset(poll_block_count - 1) + last.bytes());
    for (std::size_t i = 0; i < poll_block_count; ++i) {
        std::uint8_t* at = bytes_.data() + offset(i);
        if (holds_bits(poll_blocks[i]))
            for (unsigned b = 0; b < poll_blocks[i].count; ++b)
                at[b] = static_cast<std::uint8_t>(random_() & 1);
        else
            for (unsigned b = 0; b < poll_blocks[i].bytes(); ++b)
                at[b] = static_cast<std::uint8_t>(random_());
    }
}

void UnitValues::move()
{
    for (std::size_t i = 0; i < poll_block_count; ++i) {
        std::uint8_t* at = bytes_.data() + offset(i);
        if (holds_bits(poll_blocks[i]))
            for (unsigned b = 0; b < poll_blocks[i].count; ++b)
                at[b] ^= 1;
        else
            for (unsigned r = 0; r < poll_blocks[i].count; ++r) {
                std::uint16_t value;
                std::memcpy(&value, at + 2 * r, sizeof value);
                // The mask is 1 to 65535, never 0, so the XOR always changes the register.
                value ^= static_cast<std::uint16_t>(1 + random_() % 0xffff);
                std::memcpy(at + 2 * r, &value, sizeof value);
            }
    }
}

void UnitValues::fill_image(unsigned char* image) const
{
    // Copies the gaps too, so the zeros there overwrite what the image held between blocks.
    std::memcpy(image + poll_blocks[0].offset, bytes_.data(), bytes_.size());
}

BenchDevice::BenchDevice(int mode, Motion motion) : device_(std::make_unique<Tundrel>()), motion_(motion)
{
    // Must precede prepare_site, which writes to ini/ under the current directory.
    enter_scratch_directory();
    install_clock();
    hostrt::set_recording(*device_, false);
    device_->Init(std::weak_ptr<SMDController>(), 1, prepare_site(mode));
}

void BenchDevice::next_second() { ++now_seconds; }

void BenchDevice::round()
{
    next_second();
    if (motion_ == Motion::changing)
        values_.move();
    device_->RefreshStatus();
    for (std::size_t i = 0; i < poll_block_count; ++i) {
        const PollBlock& block = poll_blocks[i];
        if (holds_bits(block))
            std::memcpy(device_->bit_buffer, values_.block(i), block.bytes());
        else
            std::memcpy(device_->register_buffer, values_.block(i), block.bytes());
        device_->process_payload(holds_bits(block) ? SPModbus::TAB_BITS : SPModbus::TAB_REGISTERS,
                                 block.count);
    }
}
