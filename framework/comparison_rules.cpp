#include "framework/comparison_rules.h"

#include "framework/ordered_lookup.h"

namespace {

const std::string no_text;

std::optional<rule_modes::Comparison> comparison_of(std::string_view word)
{
    for (const rule_modes::ComparisonWord& known : rule_modes::comparison_words)
        if (word == known.word)
            return known.comparison;
    return std::nullopt;
}

const std::string* text_or_none(const rule_files::TextMap& table, const std::string& key)
{
    const auto found = table.find(key);
    return found == table.end() ? &no_text : &found->second;
}

}  // namespace

bool ComparisonRuleRecords::still_read(const rule_files::TextMap& alarm_ids,
                                 const rule_files::TextMap& codes,
                                 const rule_files::TextMap& signals) const
{
    if (!read_ || alarm_ids.size() != rules_.size() || codes.size() != codes_size_ ||
        signals.size() != signals_size_)
        return false;
    auto rule = rules_.begin();
    for (const auto& entry : alarm_ids) {
        if (rule->key != &entry.first || rule->value != &entry.second ||
            rule->value_read != entry.second)
            return false;
        ++rule;
    }
    return true;
}

void ComparisonRuleRecords::read(const rule_files::TextMap& alarm_ids, const rule_files::TextMap& codes,
                           const rule_files::TextMap& signals)
{
    read_ = false;
    rules_.clear();
    rules_.reserve(alarm_ids.size());
    for (const auto& entry : alarm_ids) {
        ComparisonRule rule;
        rule.key = &entry.first;
        rule.value = &entry.second;
        rule.value_read = entry.second;
        rule.signal = rule_files::split_first_view(entry.first, '_').first;
        const auto target = rule_files::split_first_view(entry.second, ',');
        rule.alarm_id = std::string(target.first);
        rule.comparison = comparison_of(target.second);
        rule.name = text_or_none(signals, rule.alarm_id);
        rule.codes = text_or_none(codes, rule.alarm_id);
        rules_.push_back(std::move(rule));
    }
    by_id_ = ordered_lookup::ascending_positions(
        rules_.size(), [this](std::uint32_t i) -> const std::string& { return rules_[i].alarm_id; });
    codes_size_ = codes.size();
    signals_size_ = signals.size();
    read_ = true;
}

std::vector<ComparisonRule>& ComparisonRuleRecords::of(const rule_files::TextMap& alarm_ids,
                                                 const rule_files::TextMap& codes,
                                                 const rule_files::TextMap& signals)
{
    // The device changes its tables only as it loads its settings, which
    // forgets the rules; the check also finds the tables changed otherwise.
    if (!still_read(alarm_ids, codes, signals))
        read(alarm_ids, codes, signals);
    return rules_;
}

void ComparisonRuleRecords::read_host_tables(std::map<std::string, int>& levels,
                                       std::map<std::string, float>& thresholds)
{
    auto level_at = levels.begin();
    auto threshold_at = thresholds.begin();
    for (const std::uint32_t i : by_id_) {
        ComparisonRule& rule = rules_[i];
        rule.level = ordered_lookup::entry_from(levels, level_at, rule.alarm_id);
        rule.threshold = ordered_lookup::entry_from(thresholds, threshold_at, rule.alarm_id);
    }
}
