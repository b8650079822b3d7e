#pragma once
// A device with a worst realistic site configuration, driven round after
// round the way the host's Modbus layer drives it, with recording off so
// that the stand-in host costs next to nothing.

#include "driver/tundrel.h"

#include <memory>

// How the unit's values move from one round to the next.
enum class Motion {
    changing,  // every register and every bit changes every round
    steady,    // the same values every round; only the clock moves on
};

class BenchDevice {
public:
    // Prepares the site for the mode in the scratch directory (entered once
    // per process) and initialises the device with it.
    explicit BenchDevice(int mode, Motion motion = Motion::changing);

    // One polling round, a second after the previous one so that it renders.
    void round();

    Tundrel& device() { return *device_; }

private:
    std::unique_ptr<Tundrel> device_;
    Motion motion_;
    unsigned tick_ = 0;
};
