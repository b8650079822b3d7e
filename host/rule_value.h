#pragma once
#include <string>

// A batch threshold rule that the host collects during a round; drivers only
// count, forward and clear these.
struct rule_value {
    std::string alarm_id;
    std::string signal_name;
    std::string value_text;
    std::string message;
    int level = 0;
    bool active = false;
};
