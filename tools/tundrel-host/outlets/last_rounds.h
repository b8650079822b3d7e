#pragma once
// Each unit's last complete round as its register image, kept for the
// outlets that answer for a unit from what was last read (the Modbus TCP
// server): written on the poll threads, read on any. An image is handed out
// only while it can be taken as the unit's state now.

#include "vocabulary/round_observer.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class LastRounds : public vocab::RoundObserver {
public:
    using Clock = std::chrono::steady_clock;

    // The units in the site's order.
    explicit LastRounds(std::vector<vocab::UnitRef> units);

    // Keeps the image of a complete round; an unfinished round changes nothing.
    void round_done(const vocab::RoundView& round) override;
    void unit_changed(const vocab::UnitRef& unit, bool reachable) override;
    void line_changed(const std::string& line, bool up) override;

    // The unit's last image (Tundrel_Data_t, 2154 bytes), or null when it
    // has none yet, is marked unreachable, its line is down or its last
    // complete round ended longer than max_age before now.
    std::shared_ptr<const std::string> current(const std::string& unit, Clock::duration max_age,
                                               Clock::time_point now = Clock::now()) const;

private:
    struct Kept {
        vocab::UnitRef unit;
        std::shared_ptr<const std::string> image;
        Clock::time_point completed;
        bool reachable = true;
        bool line_up = true;
    };
    Kept* find(const std::string& unit);

    mutable std::mutex mutex_;
    std::vector<Kept> kept_;
};
