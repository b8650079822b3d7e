#include "driver/alarm_points.h"
#include "driver/tundrel.h"

#include <algorithm>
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

// The points' indices in name order, the order alarm_id_map keeps.
const std::array<std::size_t, alarm_point_count>& points_by_name()
{
    static const std::array<std::size_t, alarm_point_count> order = [] {
        std::array<std::size_t, alarm_point_count> indices;
        for (std::size_t i = 0; i < alarm_point_count; ++i)
            indices[i] = i;
        const auto& names = point_names();
        std::sort(indices.begin(), indices.end(),
                  [&names](std::size_t a, std::size_t b) { return names[a] < names[b]; });
        return indices;
    }();
    return order;
}

}  // namespace

void Tundrel::RunCheckThreshold()
{
    if (!rule_modes::mode_row(b_mode_).reports_alarm_points)
        return;
    // Every report of the round reads the same image.
    std::array<unsigned char, sizeof image.discrete_inputs> inputs;
    std::memcpy(inputs.data(), image.discrete_inputs, inputs.size());
    const std::array<std::string, alarm_point_count>& names = point_names();
    // Each point's alarm id, by one walk along the map beside the points in
    // name order instead of a search per point. Copied, not pointed at: the
    // map is the host's to reload while a report is made.
    std::array<std::string, alarm_point_count> ids;
    auto entry = alarm_id_map.begin();
    for (const std::size_t i : points_by_name()) {
        int order = 1;
        while (entry != alarm_id_map.end() && (order = entry->first.compare(names[i])) < 0)
            ++entry;
        if (entry == alarm_id_map.end())
            break;
        if (order == 0)
            ids[i] = entry->second;
    }
    for (std::size_t i = 0; i < alarm_point_count; ++i) {
        if (ids[i].empty())
            continue;
        const bool active = inputs[alarm_points[i].input] != 0;
        const std::uint16_t seq = report_seq++;
        CheckThresholdBool(2, ids[i], ids[i], names[i], names[i], active, seq);
    }
}
