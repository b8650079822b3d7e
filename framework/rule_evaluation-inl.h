#pragma once
// Per-round rule evaluation of the rule modes 1, 3 and 5. Each walks its
// tables under data_mutex and reports to the host after letting go of it.
// Included by uni_data_device.h; not a stand-alone header.

#include "framework/analog_rules.h"
#include "framework/comparison_rules.h"
#include "framework/kept_text.h"
#include "framework/member_walk.h"
#include "framework/rule_checks.h"
#include "framework/value_text.h"
#include "framework/rule_files.h"

template <typename Data, typename Bus, int SpType>
void UniDataDevice<Data, Bus, SpType>::EvaluateRules(void (UniDataDevice::*collect)())
{
    {
        std::lock_guard<std::mutex> lock(data_mutex);
        rule_calls_.start_walk();
        (this->*collect)();
        rule_calls_.end_walk();
    }
    rule_calls_.call(*this);
}

template <typename Data, typename Bus, int SpType>
std::shared_ptr<const void> UniDataDevice<Data, Bus, SpType>::RetireTables()
{
    // The old nodes go over to the retired tables; the device goes on with
    // copies of them, which the reload reads and writes as it would the
    // tables themselves.
    const std::shared_ptr<RuleTables> retired = std::make_shared<RuleTables>();
    RuleTables& old = *retired;
    old.analog_rules.swap(analog_rule_map);
    analog_rule_map = old.analog_rules;
    old.alarm_ids.swap(alarm_id_map);
    alarm_id_map = old.alarm_ids;
    old.alarm_codes.swap(alarm_codes_map.edit());
    alarm_codes_map.edit() = old.alarm_codes;
    old.alarm_signals.swap(alarm_signal_map.edit());
    alarm_signal_map.edit() = old.alarm_signals;
    const rule_files::ThresholdTables tables = LimitTables();
    for (std::size_t i = 0; i < tables.size(); ++i) {
        old.limits[i].swap(*tables[i]);
        *tables[i] = old.limits[i];
    }
    return retired;
}

template <typename Data, typename Bus, int SpType>
void UniDataDevice<Data, Bus, SpType>::CollectAnalogReports()
{
    std::vector<AnalogRule>& rules = analog_rules_.of(analog_rule_map);
    rule_calls_.reserve(rules.size());
    // Nothing in the walk but its own analogue reports changes the host's
    // settings: each rule's may be found first.
    analog_rules_.find_settings(this->ao_settings);
    analog_members_.reserve(rules.size());
    MemberWalk signals(snapshot, &analog_members_);
    for (const AnalogRule& rule : rules) {
        const std::string& signal_id = rule.signal_id();
        // An id too short to derive a threshold id from has no rule.
        if (!rule_checks::threshold_id_derivable(signal_id))
            continue;
        // A text value is skipped, not thrown: the round's history and batch
        // step still have to run.
        const std::optional<float> value = rule_checks::analog_value(signals.demand(rule.signal()));
        if (!value)
            continue;
        rule_calls_.check_signal_threshold(*rule.entry, *value, 1);
        // The threshold id names the shared setting, read only while the
        // signal id has none of its own: derived then, not kept.
        if (rule.setting == nullptr)
            rule_checks::derive_threshold_id(signal_id, threshold_id_);
        if (TakeAOReport(threshold_id_, signal_id, *value, rule.setting))
            rule_calls_.check_ao_report();
    }
}

template <typename Data, typename Bus, int SpType>
void UniDataDevice<Data, Bus, SpType>::CollectComparisonReports()
{
    std::vector<ComparisonRule>& rules =
        comparison_rules_.of(alarm_id_map, alarm_codes_map, alarm_signal_map);
    rule_calls_.reserve(rules.size());
    // Nothing between here and the reports made after the walk reads the
    // host's tables or calls the host: every rule's level and threshold
    // may be read first.
    comparison_rules_.read_host_tables(this->alarm_levels, this->alarm_thresholds);
    comparison_members_.reserve(rules.size());
    MemberWalk signals(snapshot, &comparison_members_);
    for (const ComparisonRule& rule : rules) {
        const Json::Value& value = signals.demand(rule.signal());
        // The log line comes with or without a report.
        const bool report = rule.level != 0 && rule.comparison.has_value();
        const bool active = report && rule_checks::compare(*rule.comparison, value, rule.threshold);
        const std::string* name = report ? rule.name : nullptr;
        const std::string* codes = report ? rule.codes : nullptr;
        // A real's text is written with its report.
        if (value_texts::written_as_real(value))
            rule_calls_.check_comparison(*rule.entry, rule.level, rule.threshold, value.asDouble(),
                                         name, codes, active);
        else
            rule_calls_.check_comparison(*rule.entry, rule.level, rule.threshold,
                                         ComparisonWriter().text_of(value), name, codes, active);
    }
}

template <typename Data, typename Bus, int SpType>
value_texts::JsonTextWriter& UniDataDevice<Data, Bus, SpType>::ComparisonWriter()
{
    // One writer and its text serve every rule, round after round.
    if (!comparison_writer_)
        comparison_writer_ = std::make_unique<value_texts::JsonTextWriter>();
    return *comparison_writer_;
}

template <typename Data, typename Bus, int SpType>
int UniDataDevice<Data, Bus, SpType>::CheckAOReport(const std::string& default_id,
                                                    const std::string& signal_id, float value)
{
    if (!TakeAOReport(default_id, signal_id, value))
        return 0;
    this->SMDVDevice::CheckAOReport(signal_id, value);
    return 1;
}

template <typename Data, typename Bus, int SpType>
bool UniDataDevice<Data, Bus, SpType>::TakeAOReport(const std::string& default_id,
                                                    const std::string& signal_id, float value,
                                                    BAOSettingRecord* found)
{
    BAOSettingRecord* setting = found;
    if (setting == nullptr) {
        auto own = this->ao_settings.find(signal_id);
        if (own == this->ao_settings.end()) {
            const auto shared = this->ao_settings.find(default_id);
            if (shared == this->ao_settings.end())
                return false;
            // The signal id keeps its own copy from now on.
            own = this->ao_settings.emplace(signal_id, shared->second).first;
        }
        setting = &own->second;
    }
    const std::int64_t now = tundrel_clock::epoch_now();
    if (!rule_checks::ao_report_due(*setting, value, now))
        return false;
    setting->last_value = value;
    setting->last_time = static_cast<std::uint32_t>(now);
    return true;
}

template <typename Data, typename Bus, int SpType>
void UniDataDevice<Data, Bus, SpType>::CollectThresholdReports()
{
    const rule_files::ThresholdTables tables = LimitTables();
    std::size_t limits = 0;
    for (const ThresholdMap* table : tables)
        limits += table->size();
    rule_calls_.reserve(limits);
    for (std::size_t i = 0; i < tables.size(); ++i)
        CheckSignalThresholdMap(*tables[i], rule_modes::limit_groups[i].upper, limit_members_[i]);
}

template <typename Data, typename Bus, int SpType>
void UniDataDevice<Data, Bus, SpType>::CheckSignalThresholdMap(ThresholdMap& rules, bool upper,
                                                               KeptMembers& members)
{
    members.reserve(rules.size());
    MemberWalk signals(snapshot, &members);
    for (auto& entry : rules) {
        const std::string& signal = entry.first;
        threshold_rule& rule = entry.second;
        const Json::Value* value = signals.find(signal);
        const std::optional<float> v = value ? rule_checks::number_value(*value) : std::nullopt;
        if (!v)
            continue;
        rule.active = rule_checks::next_active(rule, *v, upper);
        rule_calls_.check_limit(entry, rule.level, *v, rule.threshold, upper, rule.active);
    }
}
