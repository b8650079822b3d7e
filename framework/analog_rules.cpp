#include "framework/analog_rules.h"

#include "framework/ordered_lookup.h"

// A table's nodes stay where they are until their entry is erased, and
// its texts are read through them: the same nodes in the same order are
// the same rules.
bool AnalogRuleRecords::still_read(const rule_files::AnalogRuleMap& analog_rules) const
{
    if (!read_ || analog_rules.size() != rules_.size())
        return false;
    auto rule = rules_.begin();
    for (const auto& entry : analog_rules) {
        if (rule->entry != &entry)
            return false;
        ++rule;
    }
    return true;
}

void AnalogRuleRecords::read(const rule_files::AnalogRuleMap& analog_rules)
{
    read_ = false;
    // Sized exactly: read once per load, kept for every round after.
    std::vector<AnalogRule> rules;
    rules.reserve(analog_rules.size());
    for (const auto& entry : analog_rules)
        rules.push_back({&entry, nullptr});
    std::vector<std::uint32_t> by_id = ordered_lookup::ascending_positions(
        rules.size(), [&rules](std::uint32_t i) -> const std::string& { return rules[i].signal_id(); });
    rules_.swap(rules);
    by_id_.swap(by_id);
    read_ = true;
}

std::vector<AnalogRule>& AnalogRuleRecords::of(const rule_files::AnalogRuleMap& analog_rules)
{
    // The device changes its tables only as it loads its settings, which
    // forgets the rules; the check also finds entries added or erased
    // otherwise.
    if (!still_read(analog_rules))
        read(analog_rules);
    return rules_;
}

void AnalogRuleRecords::find_settings(std::map<std::string, BAOSettingRecord>& settings)
{
    auto at = settings.begin();
    for (const std::uint32_t i : by_id_) {
        AnalogRule& rule = rules_[i];
        const auto found = ordered_lookup::find_from(settings, at, rule.signal_id());
        rule.setting = found == settings.end() ? nullptr : &found->second;
    }
}
