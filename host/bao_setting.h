#pragma once
#include <cstdint>

// The host's analogue-change report setting of one signal.
struct BAOSettingRecord {
    bool abs_enabled = false;
    float abs_band = 0;
    bool pct_enabled = false;
    float pct_band = 0;
    bool period_enabled = false;
    float period_minutes = 0;
    std::uint32_t last_time = 0;
    float last_value = 0;
};
