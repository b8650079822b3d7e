#pragma once
// A device with a heaviest realistic site configuration, driven round after
// round the way the host's Modbus layer drives it, with recording off so
// that the stand-in host costs next to nothing.

#include "driver/tundrel.h"

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

// How the unit's values move from one round to the next.
enum class Motion {
    changing,  // every register and every bit changes every round, at random
    steady,    // the same values every round; only the clock moves on
};

// The raw values of the unit's poll blocks, random from a fixed seed: bits
// 0 or 1, registers any 16-bit value. A move flips every bit and gives every
// register a new random value, never the one it had.
class UnitValues {
public:
    UnitValues();
    void move();
    // The block's bits (one a byte) or registers (native byte order), as the
    // host's Modbus layer hands them over; registers may lie at odd offsets.
    const std::uint8_t* block(std::size_t index) const { return bytes_.data() + offset(index); }
    // Writes the values into a cached image at the blocks' offsets.
    void fill_image(unsigned char* image) const;

private:
    static std::size_t offset(std::size_t block) { return poll_blocks[block].offset - poll_blocks[0].offset; }
    std::mt19937 random_;
    std::vector<std::uint8_t> bytes_;  // the blocks one after another, as in the image
};

class BenchDevice {
public:
    // Prepares the site for the mode in the scratch directory (entered once
    // per process) and initialises the device with it.
    explicit BenchDevice(int mode, Motion motion = Motion::changing);

    // One polling round, a second after the previous one so that it renders.
    void round();
    // Moves the clock a second on, for a round driven from outside.
    static void next_second();

    Tundrel& device() { return *device_; }

private:
    std::unique_ptr<Tundrel> device_;
    Motion motion_;
    UnitValues values_;
};
