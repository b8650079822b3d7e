#pragma once
// The rule modes (b_mode_): one row per mode says where its rule file lies,
// how it reads the file's sections and the settings' "thresholdSetting",
// and what a round does with them. The device and tundrel-host's checks
// both read this table, so a mode is one row here; only a new kind of
// evaluation needs a walk of its own besides.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

namespace rule_modes {

// The members of the device's settings that configure its rules: the
// mode in mode_section/mode_member, the thresholds in thresholds_member.
inline constexpr const char* mode_section = "appSetting";
inline constexpr const char* mode_member = "b_mode";
inline constexpr const char* thresholds_member = "thresholdSetting";
// Members of an entry of thresholds_member that both of its forms read: an
// id and the signal the entry watches.
inline constexpr const char* rule_id_member = "ID";
inline constexpr const char* signal_name_member = "SignalName";

// The sections of a rule file, the same in every mode.
inline constexpr const char* analog_section = "AI";
inline constexpr const char* alarm_section = "ALARM";

// What the keys of a section name.
enum class KeyMeaning {
    signal,              // a snapshot signal
    alarm_point,         // an alarm point
    signal_then_suffix,  // a snapshot signal up to the first "_"
};

// What the values of a section hold, and so what the device keeps of them.
enum class ValueForm {
    id_and_name,        // signal id "," display name: both kept
    alarm_id,           // alarm id, any further text after a comma: the id kept
    id_and_comparison,  // alarm id "," comparison word: kept whole
};

struct SectionReading {
    KeyMeaning key;
    ValueForm value;
};

inline constexpr SectionReading analog_rules{KeyMeaning::signal, ValueForm::id_and_name};
inline constexpr SectionReading alarm_points{KeyMeaning::alarm_point, ValueForm::alarm_id};
inline constexpr SectionReading comparisons{KeyMeaning::signal_then_suffix,
                                            ValueForm::id_and_comparison};

// What the settings' "thresholdSetting" holds.
enum class ThresholdSettings {
    unread,
    comparison,  // per alarm id: signal name and the parts of its code text
    limits,      // per signal: up to four limits with hysteresis
};

// What a round does after the alarm point reports. Every evaluation renders
// the snapshot first; without one the round does not render it.
enum class Evaluation { none, analog_rules, comparison_rules, threshold_tables };

struct RuleMode {
    int number;
    const char* scheme_directory;   // sub-directory of "./ini/" searched second
    const SectionReading* ai;       // "AI" read into analog_rule_map, or not read
    const SectionReading* alarm;    // "ALARM" read into alarm_id_map, or not read
    ThresholdSettings threshold_settings;
    Evaluation evaluation;
    bool reports_alarm_points;      // RunCheckThreshold reports them
    bool passes_checked_query;      // control code 320 goes to the host unread
};

// clang-format off
inline constexpr RuleMode modes[] = {
    // mode scheme     AI             ALARM          thresholdSetting              round                          points query
    {1, "ostrilo", &analog_rules, &alarm_points, ThresholdSettings::unread,     Evaluation::analog_rules,     true,  true},
    {2, "vendaro", nullptr,       nullptr,       ThresholdSettings::unread,     Evaluation::none,             false, false},
    {3, "karvex",  nullptr,       &comparisons,  ThresholdSettings::comparison, Evaluation::comparison_rules, false, false},
    {5, "ostrilo", nullptr,       nullptr,       ThresholdSettings::limits,     Evaluation::threshold_tables, false, false},
};
// Every other number: its file is searched for as mode 1's, and nothing in
// it is read or evaluated.
inline constexpr RuleMode other_mode =
    {0, "ostrilo", nullptr,       nullptr,       ThresholdSettings::unread,     Evaluation::none,             false, false};
// clang-format on

// The mode of a new device, before its settings name one.
inline constexpr int default_mode = 1;

constexpr const RuleMode* find(int number)
{
    for (const RuleMode& mode : modes)
        if (mode.number == number)
            return &mode;
    return nullptr;
}

// The row of mode number; other_mode for a number no row names.
constexpr const RuleMode& mode_row(int number)
{
    const RuleMode* mode = find(number);
    return mode != nullptr ? *mode : other_mode;
}

// The rule-file candidates of a device, in the order they are tried.
inline std::array<std::string, 8> rule_file_candidates(const std::string& data_id,
                                                       const std::string& device_type, int mode)
{
    const std::string directories[] = {"./ini/",
                                       std::string("./ini/") + mode_row(mode).scheme_directory + "/"};
    std::array<std::string, 8> candidates;
    std::size_t next = 0;
    for (const std::string& directory : directories)
        for (const std::string* stem : {&data_id, &device_type})
            for (const char* ending : {".yaml", ".ini"})
                candidates[next++] = directory + *stem + ending;
    return candidates;
}

// The comparison words of mode-3 rules; a byte, as every rule keeps one.
enum class Comparison : std::uint8_t { greater, less, equal, not_equal };

struct ComparisonWord {
    const char* word;
    Comparison comparison;
};

inline constexpr ComparisonWord comparison_words[] = {
    {"upper", Comparison::greater},
    {"lower", Comparison::less},
    {"equal", Comparison::equal},
    {"notequal", Comparison::not_equal},
};

// The limit groups of the mode-5 "thresholdSetting", in the order rounds
// evaluate them: the keys of a limit's value, recover value and level, the
// suffix its alarm id gets, and whether it is an upper limit.
struct LimitGroup {
    const char* value_key;
    const char* recover_key;
    const char* level_key;
    const char* id_suffix;
    bool upper;
};

inline constexpr LimitGroup limit_groups[] = {
    {"UpValue", "UpReconverValue", "UpAlarmLevel", "001", true},
    {"Up2Value", "Up2ReconverValue", "Up2AlarmLevel", "002", true},
    {"LowValue", "LowReconverValue", "LowAlarmLevel", "003", false},
    {"Low2Value", "Low2ReconverValue", "Low2AlarmLevel", "004", false},
};
inline constexpr std::size_t limit_group_count = std::size(limit_groups);

}  // namespace rule_modes
