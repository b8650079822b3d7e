#pragma once
// The decisions of the per-round rule evaluation, apart from the device
// template that walks the tables and calls the host.

#include "framework/rule_modes.h"
#include "framework/threshold_rule.h"
#include "framework/value_text.h"
#include "host/bao_setting.h"

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rule_checks {

// Writes over derived the threshold id of a mode-1 signal id: its 4th byte
// becomes '6' and its 9th '1'. False, for nothing, for an id of fewer than
// nine bytes.
bool derive_threshold_id(const std::string& signal_id, std::string& derived);
inline bool threshold_id_derivable(const std::string& signal_id) { return signal_id.size() >= 9; }

// A snapshot value as a mode-1 analogue value: numbers as such, booleans as
// 1 or 0; nothing for null, texts, arrays and objects.
std::optional<float> analog_value(const Json::Value& value);
// A snapshot value as a mode-5 value: numbers only.
std::optional<float> number_value(const Json::Value& value);

// Whether one of the setting's enabled tests asks for a report of value at
// now (seconds since the epoch).
bool ao_report_due(const BAOSettingRecord& setting, float value, std::int64_t now);

// Outcome of a mode-3 comparison word between a snapshot value and a
// threshold, by the JSON library's ordering; nothing for an unknown word.
std::optional<bool> compare(std::string_view word, const Json::Value& value, float threshold);
bool compare(rule_modes::Comparison comparison, const Json::Value& value, float threshold);

// The state of a limit after seeing v: it trips at its threshold and clears
// at its recover value.
// Inline: every limit of every round asks.
inline bool next_active(const threshold_rule& rule, float v, bool upper)
{
    if (!rule.active)
        return upper ? v >= rule.threshold : v <= rule.threshold;
    return !(upper ? v <= rule.recover : v >= rule.recover);
}

// Writes over message the message of a limit after seeing the value whose
// text is value_text: empty when the limit is not active.
void limit_message(bool active, float threshold, std::string_view value_text, bool upper,
                   value_texts::NumberTexts& numbers, std::string& message);

// The log line of a mode-3 rule, line feed included, written in line (whose
// size only grows).
std::string_view comparison_line(std::string_view signal, const std::string& alarm_id,
                                 std::string_view word, int level, std::string_view value_text,
                                 float threshold, value_texts::NumberTexts& numbers, std::string& line);

}  // namespace rule_checks
