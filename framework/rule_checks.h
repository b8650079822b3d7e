#pragma once
// The decisions of the per-round rule evaluation, apart from the device
// template that walks the tables and calls the host.

#include "framework/threshold_rule.h"
#include "host/bao_setting.h"

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>

namespace rule_checks {

// Threshold id of a mode-1 signal id: its 4th byte becomes '6' and its 9th
// '1'. Nothing for an id of fewer than nine bytes.
std::optional<std::string> derived_threshold_id(const std::string& signal_id);

// A snapshot value as a mode-1 analogue value: numbers as such, booleans as
// 1 or 0; nothing for null, texts, arrays and objects.
std::optional<float> analog_value(const Json::Value& value);

// Whether one of the setting's enabled tests asks for a report of value at
// now (seconds since the epoch).
bool ao_report_due(const BAOSettingRecord& setting, float value, std::int64_t now);

// Outcome of a mode-3 comparison word between a snapshot value and a
// threshold, by the JSON library's ordering; nothing for an unknown word.
std::optional<bool> compare(const std::string& word, const Json::Value& value, float threshold);

// The state of a limit after seeing v: it trips at its threshold and clears
// at its recover value.
bool next_active(const threshold_rule& rule, float v, bool upper);

// A value as the JSON library's stream output writes it.
std::string json_text(const Json::Value& value);

// Text of a number in reports: up to nine significant digits.
std::string number_text(float value);

// Message of a limit that is active; empty when it is not.
std::string limit_message(const threshold_rule& rule, float v, bool upper);

}  // namespace rule_checks
