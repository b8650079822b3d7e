#include "driver/alarm_points.h"
#include "driver/tundrel.h"

#include <array>
#include <cstring>

void Tundrel::RunCheckThreshold()
{
    if (b_mode_ != 1)
        return;
    // Every report of the round reads the same image.
    std::array<unsigned char, sizeof image.discrete_inputs> inputs;
    std::memcpy(inputs.data(), image.discrete_inputs, inputs.size());
    for (const AlarmPoint& point : alarm_points) {
        const std::string name = point.name;
        const auto configured = alarm_id_map.find(name);
        if (configured == alarm_id_map.end() || configured->second.empty())
            continue;
        const std::string alarm_id = configured->second;
        const bool active = inputs[point.input] != 0;
        const std::uint16_t seq = report_seq++;
        CheckThresholdBool(2, alarm_id, alarm_id, name, name, active, seq);
    }
}
