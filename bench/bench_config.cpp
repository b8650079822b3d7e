/*
 * Makes the working directory of a benchmark run and fills in a site for one rule mode: a rule
 * file on disk and the settings object that goes with it. The list of numeric signals drives the
 * branches for modes 1, 3 and 5, and a signal's index in it becomes part of the ids. The directory
 * has to be entered first, since the rule file's path is relative.
 */
#include "bench_config.h"

#include "driver/alarm_points.h"
#include "driver/signal_table.h"
#include "framework/rule_modes.h"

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

// Pads to five digits, so H and 7 give H00007; a larger number grows longer. The buffer has room
// for a five-character prefix and the 20 digits of a 64-bit index.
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
        // A writable array, because mkdtemp puts the name it chose over the X's.
        char pattern[] = "/tmp/tundrel-bench-XXXXXX";
        if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0)
            std::abort();
        mkdir("ini", 0700);
        return true;
    }();
    (void)done;
}

// A mode without a branch, such as 2, gets an empty rule file and a null hostSetting. The stream
// closes on return, so the file is complete before the caller has the settings.
Json::Value prepare_site(int mode)
{
    const std::vector<std::string> signals = numeric_signals();
    Json::Value settings(Json::objectValue);
    settings[rule_modes::mode_section][rule_modes::mode_member] = mode;
    Json::Value& host = settings["hostSetting"];
    std::ofstream rules("ini/tundrel.yaml", std::ios::trunc);
    if (mode == 1) {
        rules << "AI:\n";
        for (std::size_t i = 0; i < signals.size(); ++i) {
            // Ten digits; the derived threshold id rewrites the 4th and 9th,
            // which hold no part of the number, so that every signal has a
            // threshold id of its own.
            std::string id = "0101" + numbered("", i).substr(1) + "01";
            // Has to come before the id is changed: signal 7 is listed as 0101000701 but its
            // settings go under 0106000711. Four digits of the index are kept, which tells 10000
            // signals apart.
            rules << "  \"" << signals[i] << "\": \"" << id << "," << signals[i] << "\"\n";
            id[3] = '6';
            id[8] = '1';
            Json::Value& ao = host["ao_settings"][id];
            ao["abs_enabled"] = true;
            ao["abs_band"] = 0.5;
            ao["period_enabled"] = true;
            ao["period_minutes"] = 15;
        }
        rules << "ALARM:\n";
        for (std::size_t i = 0; i < alarm_point_count; ++i)
            rules << "  \"" << alarm_points[i].name << "\": \"" << numbered("03000", i) << "\"\n";
    } else if (mode == 3) {
        // A high and a low rule on every signal, one alarm id each.
        struct Side {
            const char* suffix;
            const char* prefix;
            const char* word;
            double threshold;
        };
        const Side sides[] = {{"_1", "H", "upper", 3000.5}, {"_2", "L", "lower", 1000.5}};
        rules << "ALARM:\n";
        for (std::size_t i = 0; i < signals.size(); ++i)
            for (const Side& side : sides) {
                // Signal 7 gets H00007 and L00007, each the key of its rule, level and threshold;
                // NM00007 is shared by both.
                const std::string alarm = numbered(side.prefix, i);
                rules << "  \"" << signals[i] << side.suffix << "\": \"" << alarm << ","
                      << side.word << "\"\n";
                Json::Value& rule = settings[rule_modes::thresholds_member][alarm];
                rule["SignalName"] = signals[i];
                rule["NMAlarmID"] = numbered("NM", i);
                rule["ID"] = alarm;
                rule["SignalNumber"] = 1;
                host["alarm_levels"][alarm] = 2;
                host["alarm_thresholds"][alarm] = side.threshold;
            }
    } else if (mode == 5) {
        // Every limit of every signal; the limits lie inside the raw range
        // so that random values trip and clear them.
        const double values[] = {3000, 5000, 1000, 500};
        for (std::size_t i = 0; i < signals.size(); ++i) {
            Json::Value& member = settings[rule_modes::thresholds_member][numbered("m", i)];
            member["ID"] = numbered("T", i);
            member["SignalName"] = signals[i];
            for (std::size_t g = 0; g < rule_modes::limit_group_count; ++g) {
                const rule_modes::LimitGroup& group = rule_modes::limit_groups[g];
                // Matched by position: values needs an entry for each limit group, in the groups'
                // order.
                member[group.value_key] = values[g];
                // An upper limit of 3000 recovers at 2980, a lower one of 1000 at 1020.
                member[group.recover_key] = values[g] + (group.upper ? -20 : 20);
                member[group.level_key] = static_cast<int>(g % 3) + 1;
            }
        }
    }
    return settings;
}
