#include "bench_config.h"

#include "driver/alarm_points.h"
#include "driver/signal_table.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> numeric_signals()
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < signal_row_count; ++i) {
        const SignalRow& row = signal_rows[i];
        if (row.rendering == Rendering::flag || row.rendering == Rendering::number ||
            row.rendering == Rendering::quotient || row.rendering == Rendering::pair)
            names.push_back(row.key);
    }
    return names;
}

std::string numbered(const char* prefix, std::size_t i)
{
    char text[32];
    std::snprintf(text, sizeof text, "%s%05zu", prefix, i);
    return text;
}

}  // namespace

void enter_scratch_directory()
{
    static const bool done = [] {
        char pattern[] = "/tmp/tundrel-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0)
            std::abort();
        mkdir("ini", 0700);
        return true;
    }();
    (void)done;
}

Json::Value prepare_site(int mode)
{
    const std::vector<std::string> signals = numeric_signals();
    Json::Value settings(Json::objectValue);
    settings["appSetting"]["b_mode"] = mode;
    std::ofstream rules("ini/tundrel.yaml", std::ios::trunc);
    if (mode == 1) {
        rules << "AI:\n";
        for (std::size_t i = 0; i < signals.size(); ++i) {
            // Ten digits: the derived threshold id rewrites the 4th and 9th.
            const std::string id = numbered("01001", i);
            rules << "  \"" << signals[i] << "\": \"" << id << "," << signals[i] << "\"\n";
            std::string derived = id;
            derived[3] = '6';
            derived[8] = '1';
            Json::Value& ao = settings["hostSetting"]["ao_settings"][derived];
            ao["abs_enabled"] = true;
            ao["abs_band"] = 0.5;
            ao["period_enabled"] = true;
            ao["period_minutes"] = 15;
        }
        rules << "ALARM:\n";
        for (std::size_t i = 0; i < alarm_point_count; ++i)
            rules << "  \"" << alarm_points[i].name << "\": \"" << numbered("03000", i) << "\"\n";
    } else if (mode == 3) {
        rules << "ALARM:\n";
        for (std::size_t i = 0; i < signals.size(); ++i) {
            const std::string alarm = numbered("A", i);
            rules << "  \"" << signals[i] << "_1\": \"" << alarm << ",upper\"\n";
            Json::Value& rule = settings["thresholdSetting"][alarm];
            rule["SignalName"] = signals[i];
            rule["NMAlarmID"] = numbered("NM", i);
            rule["ID"] = alarm;
            rule["SignalNumber"] = 1;
            settings["hostSetting"]["alarm_levels"][alarm] = 2;
            settings["hostSetting"]["alarm_thresholds"][alarm] = 30.5;
        }
    } else if (mode == 5) {
        for (std::size_t i = 0; i < signals.size(); ++i) {
            Json::Value& member = settings["thresholdSetting"][numbered("m", i)];
            member["ID"] = numbered("T", i);
            member["SignalName"] = signals[i];
            member["UpValue"] = 300;
            member["UpReconverValue"] = 280;
            member["UpAlarmLevel"] = 2;
            member["LowValue"] = 10;
            member["LowReconverValue"] = 12;
            member["LowAlarmLevel"] = 1;
        }
    }
    return settings;
}
