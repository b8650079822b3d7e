#pragma once
// Site configuration of a device: the rule mode, the rule file under "./ini/"
// and the threshold settings, read into the device's plain tables. The
// device template only hands its tables over; the work is done here.

#include "common/json_member.h"
#include "framework/rule_modes.h"
#include "framework/threshold_rule.h"

#include <json/value.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace rule_files {

using TextMap = std::map<std::string, std::string>;
using AnalogRuleMap = std::map<std::string, std::pair<std::string, std::string>>;
using ThresholdMap = std::map<std::string, threshold_rule>;

// The tables a rule file fills.
struct RuleFileTables {
    AnalogRuleMap& analog_rules;  // section "AI", mode 1
    TextMap& alarm_ids;           // section "ALARM", modes 1 and 3
};

// The tables the mode-3 threshold settings fill, and the host tables they log.
struct ComparisonTables {
    TextMap& alarm_signals;
    TextMap& alarm_codes;
    std::map<std::string, int>& host_levels;
    std::map<std::string, float>& host_thresholds;
};

// The tables of the mode-5 limit groups, in rule_modes::limit_groups' order.
using ThresholdTables = std::array<ThresholdMap*, rule_modes::limit_group_count>;

// Members of the settings object, read as the stand-in host reads its own.
using common::member;

// The text form of a configuration value, as the JSON library converts it
// (3 -> "3", a text as such, null -> "").
std::string text_of(const Json::Value& value);
// Leading decimal integer of a text, as atoi reads it, clamped to int.
int int_of(const std::string& text);
// Leading number of a text, as atof reads it, narrowed to float.
float float_of(const std::string& text);

// Splits at the first separator into (before, after); a text without the
// separator gives itself for both. Inline: mode-3 rounds split two texts
// of every rule.
inline std::pair<std::string_view, std::string_view> split_first_view(std::string_view text,
                                                                      char separator)
{
    const std::size_t at = text.find(separator);
    if (at == std::string_view::npos)
        return {text, text};
    return {text.substr(0, at), text.substr(at + 1)};
}
std::pair<std::string, std::string> split_first(const std::string& text, char separator);

// The text a table holds under key; empty, and nothing added, when it
// holds none.
const std::string& text_in(const TextMap& table, const std::string& key);

// The rule mode the settings configure, if any.
std::optional<int> configured_mode(const Json::Value& settings);

// Finds the rule file (logging each candidate), reads it into the tables
// as the mode asks and logs the analogue rules held. Errors of the YAML and
// INI readers pass to the caller; entries stored before one stay.
void load_rule_file(const std::string& data_id, const std::string& device_type, int mode,
                    RuleFileTables tables);

// Mode 3: code texts and signal names per alarm id from "thresholdSetting".
void load_comparison_settings(const Json::Value& settings, const std::string& data_id,
                              ComparisonTables tables);

// Mode 5: replaces the four limit tables with the rules of "thresholdSetting".
void load_threshold_settings(const Json::Value& settings, ThresholdTables tables);

}  // namespace rule_files
