#include "framework/analog_rules.h"

#include "framework/ordered_lookup.h"
#include "framework/rule_checks.h"

bool AnalogRuleRecords::still_read(const rule_files::AnalogRuleMap& analog_rules) const
{
    if (!read_ || analog_rules.size() != rules_.size())
        return false;
    auto rule = rules_.begin();
    for (const auto& entry : analog_rules) {
        if (rule->signal != &entry.first || rule->signal_id != &entry.second.first ||
            rule->signal_id_read != entry.second.first)
            return false;
        ++rule;
    }
    return true;
}

void AnalogRuleRecords::read(const rule_files::AnalogRuleMap& analog_rules)
{
    read_ = false;
    rules_.clear();
    rules_.reserve(analog_rules.size());
    for (const auto& entry : analog_rules) {
        AnalogRule rule;
        rule.signal = &entry.first;
        rule.signal_id = &entry.second.first;
        rule.signal_id_read = entry.second.first;
        rule.name = &entry.second.second;
        rule.derived = rule_checks::derive_threshold_id(entry.second.first, rule.threshold_id);
        rules_.push_back(std::move(rule));
    }
    by_id_ = ordered_lookup::ascending_positions(
        rules_.size(), [this](std::uint32_t i) -> const std::string& { return *rules_[i].signal_id; });
    read_ = true;
}

std::vector<AnalogRule>& AnalogRuleRecords::of(const rule_files::AnalogRuleMap& analog_rules)
{
    // The device changes its tables only as it loads its settings, which
    // forgets the rules; the check also finds the table changed otherwise.
    if (!still_read(analog_rules))
        read(analog_rules);
    return rules_;
}

void AnalogRuleRecords::find_settings(std::map<std::string, BAOSettingRecord>& settings)
{
    auto at = settings.begin();
    for (const std::uint32_t i : by_id_) {
        AnalogRule& rule = rules_[i];
        const auto found = ordered_lookup::find_from(settings, at, *rule.signal_id);
        rule.setting = found == settings.end() ? nullptr : &found->second;
    }
}
