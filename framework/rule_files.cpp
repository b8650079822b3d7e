/*
 * Fills the device's rule tables from two sources, a rule file on disk and the JSON settings. For
 * the file, the first existing candidate is taken, the mode's row decides which sections are read,
 * and the file's ending picks the YAML or INI reader; both readers cut values with the same
 * helpers. The settings pass through text and number converters into the mode-3 code texts and
 * signal names or the mode-5 limits. The caller's tables are written in place, with no locking
 * here. Only the limit tables are emptied first; the others keep entries that the new input does
 * not name.
 */
#include "framework/rule_files.h"

#include "framework/log_lines.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <yaml-cpp/yaml.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace rule_files {
namespace {

bool ends_with(const std::string& text, const std::string& suffix)
{
    // The size test has to come first: sizes are unsigned, so for a text shorter than the suffix
    // the subtraction would wrap and compare would throw.
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The first candidate that exists, or the empty text; every candidate is
// logged before it is tried.
std::string find_rule_file(const std::string& data_id, const std::string& device_type, int mode)
{
    // For data id D7, device type P and mode 3 the order is ./ini/D7.yaml, ./ini/D7.ini,
    // ./ini/P.yaml, ./ini/P.ini, then the same four names under ./ini/karvex/.
    for (const std::string& candidate :
         rule_modes::rule_file_candidates(data_id, device_type, mode)) {
        plugin_log::Line() << "test ini/yaml:" << candidate;
        // F_OK asks only whether the path exists, so a file that cannot be read still ends the
        // search and its reader then throws.
        if (access(candidate.c_str(), F_OK) == 0)
            return candidate;
    }
    plugin_log::Line() << "data_id:" << data_id << " model:" << device_type
                       << " b ini not found";
    return {};
}

void store_analog_rule(RuleFileTables tables, const std::string& name, const std::string& value)
{
    // "T1,Room" is stored as (T1, Room) and a plain "T1" as (T1, T1), so the name falls back to
    // the id.
    tables.analog_rules[name] = split_first(value, ',');
}

// What the device keeps of an "ALARM" value: the alarm id alone, or the id
// with its comparison word.
std::string stored_alarm_value(const rule_modes::SectionReading& reading, const std::string& value)
{
    // Of "A17,upper" mode 1 keeps "A17"; mode 3 keeps the whole text, as its rules need the word
    // too.
    return reading.value == rule_modes::ValueForm::alarm_id ? split_first(value, ',').first : value;
}

void load_yaml(const std::string& name, const rule_modes::RuleMode& mode, RuleFileTables tables)
{
    plugin_log::Line() << "before load";
    // A file that cannot be opened or parsed throws here in every mode, before a table is touched.
    // A missing section does not throw: it comes back undefined, hence the IsDefined tests.
    const YAML::Node document = YAML::LoadFile(name);
    plugin_log::Line() << "after load";
    if (mode.ai) {
        const YAML::Node section = document[rule_modes::analog_section];
        if (section.IsDefined())
            for (const auto& entry : section)
                store_analog_rule(tables, entry.first.as<std::string>(),
                                  entry.second.as<std::string>());
    }
    plugin_log::Line() << "before parse alarm";
    // Looked up in every mode: a document that is a plain text is refused
    // whatever the mode reads.
    const YAML::Node section = document[rule_modes::alarm_section];
    if (section.IsDefined() && mode.alarm)
        for (const auto& entry : section) {
            const std::string key = entry.first.as<std::string>();
            const std::string value =
                stored_alarm_value(*mode.alarm, entry.second.as<std::string>());
            tables.alarm_ids[key] = value;
            if (mode.alarm->value == rule_modes::ValueForm::alarm_id)
                plugin_log::Line() << "parse alarm:" << key << " >> " << value;
        }
    plugin_log::Line() << "after parse alarm";
}

void load_ini(const std::string& name, const rule_modes::RuleMode& mode, RuleFileTables tables)
{
    boost::property_tree::ptree tree;
    boost::property_tree::ini_parser::read_ini(name, tree);
    // get_child throws for a missing section, where the YAML reader skips it. Mode 1 thus needs
    // both sections in an INI file, and its "AI" entries are already stored if "ALARM" is the one
    // missing.
    if (mode.ai)
        for (const auto& entry : tree.get_child(rule_modes::analog_section))
            store_analog_rule(tables, entry.first, entry.second.data());
    if (mode.alarm)
        for (const auto& entry : tree.get_child(rule_modes::alarm_section))
            tables.alarm_ids[entry.first] = stored_alarm_value(*mode.alarm, entry.second.data());
}

// One limit group of a mode-5 member: stored only when its value, recover
// value and level are all given.
void ReadThresholdGroup(const Json::Value& rule, const std::string& signal_name,
                        const std::string& base_id, const char* value_key, const char* recover_key,
                        const char* level_key, const char* id_suffix, ThresholdMap& target)
{
    const Json::Value& value = member(rule, value_key);
    const Json::Value& recover = member(rule, recover_key);
    const Json::Value& level = member(rule, level_key);
    if (value.isNull() || recover.isNull() || level.isNull())
        return;
    const std::string value_text = text_of(value);
    const std::string recover_text = text_of(recover);
    const std::string level_text = text_of(level);
    // An empty text counts as not given; converted, it would become a limit at 0.
    if (value_text.empty() || recover_text.empty() || level_text.empty())
        return;
    // With ID "77", UpValue 80, UpReconverValue 75 and UpAlarmLevel 2, the first group stores id
    // "77001": it starts inactive, trips at 80, is still active at 76 and clears at 75.
    target[signal_name] = threshold_rule{base_id + id_suffix, float_of(value_text),
                                         float_of(recover_text), false, int_of(level_text)};
}

// The parts of a mode-3 alarm's code text, in joining order.
const char* const code_parts[] = {"NMAlarmID", rule_modes::rule_id_member, "SignalNumber"};

}  // namespace

// Arrays and objects have no text form: asString throws for them, and the loaders let that pass.
std::string text_of(const Json::Value& value) { return value.asString(); }

int int_of(const std::string& text)
{
    // strtoll and a clamp give atoi's result without its overflow.
    const long long number = std::strtoll(text.c_str(), nullptr, 10);
    // strtoll saturates at its own range, so the clamp holds for longer numbers too: "3000000000"
    // gives 2147483647. A text without a leading number gives 0.
    if (number > INT_MAX)
        return INT_MAX;
    if (number < INT_MIN)
        return INT_MIN;
    return static_cast<int>(number);
}

float float_of(const std::string& text)
{
    return static_cast<float>(std::strtod(text.c_str(), nullptr));
}

std::pair<std::string, std::string> split_first(const std::string& text, char separator)
{
    const auto parts = split_first_view(text, separator);
    return {std::string(parts.first), std::string(parts.second)};
}

const std::string& text_in(const TextMap& table, const std::string& key)
{
    // Static, so that the reference returned for a missing key outlives the call.
    static const std::string none;
    const auto found = table.find(key);
    return found == table.end() ? none : found->second;
}

std::optional<int> configured_mode(const Json::Value& settings)
{
    const Json::Value& mode =
        member(member(settings, rule_modes::mode_section), rule_modes::mode_member);
    // No value, rather than 0, lets the caller tell an absent mode from a configured one.
    if (mode.isNull())
        return std::nullopt;
    return int_of(text_of(mode));
}

void load_rule_file(const std::string& data_id, const std::string& device_type, int mode,
                    RuleFileTables tables)
{
    const std::string name = find_rule_file(data_id, device_type, mode);
    plugin_log::Line() << "parse ini/yaml filename:" << name;
    if (name.empty())
        return;
    const rule_modes::RuleMode& reading = rule_modes::mode_row(mode);
    if (ends_with(name, ".yaml"))
        load_yaml(name, reading, tables);
    else
        load_ini(name, reading, tables);
    plugin_log::Line() << "AI " << data_id;
    // Lists the whole table, including entries held from before this load.
    for (const auto& rule : tables.analog_rules)
        plugin_log::Line() << "first:" << rule.first << " second:" << rule.second.first
                           << " name:" << rule.second.second;
}

void load_comparison_settings(const Json::Value& settings, const std::string& data_id,
                              ComparisonTables tables)
{
    plugin_log::Line() << "here 1";
    const Json::Value& thresholds = member(settings, rule_modes::thresholds_member);
    if (thresholds.isNull())
        return;
    plugin_log::Line() << "here 2";
    if (!thresholds.isObject())
        return;
    for (auto it = thresholds.begin(); it != thresholds.end(); ++it) {
        const std::string alarm_id = it.name();
        plugin_log::Line() << "here " << alarm_id;
        const Json::Value& alarm = *it;
        if (!alarm.isObject())
            continue;
        const Json::Value& signal = member(alarm, rule_modes::signal_name_member);
        // An entry without a signal name leaves the one stored earlier for this alarm id.
        if (!signal.isNull())
            tables.alarm_signals[alarm_id] = text_of(signal);
        std::string codes;
        for (const char* part : code_parts) {
            const Json::Value& value = member(alarm, part);
            if (value.isNull())
                plugin_log::Line() << data_id << " " << part << " is missing";
            else
                codes += text_of(value);
            // Added for a missing part as well, so each part keeps its position: 12, nothing and 7
            // give "12;;7;".
            codes += ";";
        }
        // The host tables are read the host's way, adding ids they lack.
        plugin_log::Line() << "karvex:" << alarm_id << ":" << codes
                           << " level:" << tables.host_levels[alarm_id]
                           << " value:" << tables.host_thresholds[alarm_id];
        tables.alarm_codes[alarm_id] = codes;
    }
}

void load_threshold_settings(const Json::Value& settings, ThresholdTables tables)
{
    // Emptied before the settings are examined, so settings without usable thresholds leave no
    // limits. Active states go with the old rules.
    for (ThresholdMap* table : tables)
        table->clear();
    const Json::Value& thresholds = member(settings, rule_modes::thresholds_member);
    if (!thresholds.isObject())
        return;
    // The entries' own member names are ignored; the alarm id comes from "ID". If two entries name
    // one signal, the later one visited replaces the limits it gives in full.
    for (const Json::Value& rule : thresholds) {
        const Json::Value& id = member(rule, rule_modes::rule_id_member);
        const Json::Value& signal = member(rule, rule_modes::signal_name_member);
        if (id.isNull() || signal.isNull())
            continue;
        const std::string base_id = text_of(id);
        const std::string signal_name = text_of(signal);
        if (base_id.empty() || signal_name.empty())
            continue;
        // The index pairs each group with its table, so both arrays must keep the same order.
        for (std::size_t i = 0; i < rule_modes::limit_group_count; ++i) {
            const rule_modes::LimitGroup& group = rule_modes::limit_groups[i];
            ReadThresholdGroup(rule, signal_name, base_id, group.value_key, group.recover_key,
                               group.level_key, group.id_suffix, *tables[i]);
        }
    }
}

}  // namespace rule_files
