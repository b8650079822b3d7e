#include "driver/alarm_points.h"
#include "driver/tundrel.h"

#include <array>
#include <cstring>

namespace {

// The point names as texts, built once: most are too long to be held
// without an allocation, and every round looks each one up.
const std::array<std::string, alarm_point_count>& point_names()
{
    static const std::array<std::string, alarm_point_count> names = [] {
        std::array<std::string, alarm_point_count> texts;
        for (std::size_t i = 0; i < alarm_point_count; ++i)
            texts[i] = alarm_points[i].name;
        return texts;
    }();
    return names;
}

}  // namespace

void Tundrel::RunCheckThreshold()
{
    if (!rule_modes::describe(b_mode_).reports_alarm_points)
        return;
    // Every report of the round reads the same image.
    std::array<unsigned char, sizeof image.discrete_inputs> inputs;
    std::memcpy(inputs.data(), image.discrete_inputs, inputs.size());
    const std::array<std::string, alarm_point_count>& names = point_names();
    for (std::size_t i = 0; i < alarm_point_count; ++i) {
        const std::string& name = names[i];
        const auto configured = alarm_id_map.find(name);
        if (configured == alarm_id_map.end() || configured->second.empty())
            continue;
        const std::string alarm_id = configured->second;
        const bool active = inputs[alarm_points[i].input] != 0;
        const std::uint16_t seq = report_seq++;
        CheckThresholdBool(2, alarm_id, alarm_id, name, name, active, seq);
    }
}
