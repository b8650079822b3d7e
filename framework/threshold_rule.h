#pragma once
#include <string>

// One limit of a signal's threshold table, with its hysteresis state.
struct threshold_rule {
    std::string alarm_id;
    float threshold = 0;
    float recover = 0;
    bool active = false;
    int level = 0;
};
