/*
 * Splits each entry of the alarm id table into a rule once and keeps the rules for later rounds.
 * The method of() returns them, rebuilding through read() when still_read() finds that a table has
 * changed. After it, read_host_tables() fills in the level and threshold, walking the rules
 * through by_id_, the order that read() prepared.
 */
#include "framework/comparison_rules.h"

#include "framework/ordered_lookup.h"

namespace {

// Stands in for a missing text, so a rule's name and codes pointers are never null. It has static
// storage because the rules keep its address.
const std::string no_text;

std::optional<rule_modes::Comparison> comparison_of(std::string_view word)
{
    for (const rule_modes::ComparisonWord& known : rule_modes::comparison_words)
        if (word == known.word)
            return known.comparison;
    return std::nullopt;
}

// The pointer leads into the table's own entry and holds only while that entry exists, which is
// why the edit counts are compared before the rules are used again.
const std::string* text_or_none(const rule_files::TextMap& table, const std::string& key)
{
    const auto found = table.find(key);
    return found == table.end() ? &no_text : &found->second;
}

}  // namespace

bool ComparisonRuleRecords::still_read(const rule_files::TextMap& alarm_ids,
                                       const EditCounted<rule_files::TextMap>& codes,
                                       const EditCounted<rule_files::TextMap>& signals) const
{
    // Equal sizes are checked first so that the walk below, which advances one rule per entry,
    // cannot run past the end of rules_.
    if (!read_ || codes.edits() != codes_edits_ || signals.edits() != signals_edits_ ||
        alarm_ids.size() != rules_.size())
        return false;
    auto rule = rules_.begin();
    const char* read = values_read_.data();
    for (const auto& entry : alarm_ids) {
        const std::string& value = entry.second;
        // The size is compared before the characters, which keeps the comparison inside this
        // value's part of values_read_. Values of 5 and 7 characters lie at offsets 0 and 5, so a
        // changed length would also shift every later one.
        if (rule->entry != &entry || rule->read_size != value.size() ||
            std::char_traits<char>::compare(read, value.data(), value.size()) != 0)
            return false;
        read += value.size();
        ++rule;
    }
    return true;
}

void ComparisonRuleRecords::read(const rule_files::TextMap& alarm_ids,
                                 const EditCounted<rule_files::TextMap>& codes,
                                 const EditCounted<rule_files::TextMap>& signals)
{
    // Stays false until all is in place. If an allocation throws midway, the next call of of()
    // reads the tables again.
    read_ = false;
    // Sized exactly: read once per load, kept for every round after.
    std::size_t values_size = 0;
    for (const auto& entry : alarm_ids)
        values_size += entry.second.size();
    std::vector<char> values_read;
    values_read.reserve(values_size);
    std::vector<ComparisonRule> rules;
    rules.reserve(alarm_ids.size());
    std::string alarm_id;
    for (const auto& entry : alarm_ids) {
        // Zeroes the level and threshold, which hold 0 until read_host_tables() runs.
        ComparisonRule rule{};
        rule.entry = &entry;
        rule.read_size = static_cast<std::uint32_t>(entry.second.size());
        values_read.insert(values_read.end(), entry.second.begin(), entry.second.end());
        // Only lengths are stored, as the texts stay in the entry: the key "AB_1" gives 2, and
        // signal() then shows "AB".
        rule.signal_size =
            static_cast<std::uint32_t>(rule_files::split_first_view(entry.first, '_').first.size());
        const auto target = rule_files::split_first_view(entry.second, ',');
        rule.id_size = static_cast<std::uint32_t>(target.first.size());
        rule.comparison = comparison_of(target.second);
        alarm_id.assign(target.first);
        rule.name = text_or_none(signals.get(), alarm_id);
        rule.codes = text_or_none(codes.get(), alarm_id);
        rules.push_back(rule);
    }
    std::vector<std::uint32_t> by_id = ordered_lookup::ascending_positions(
        rules.size(), [&rules](std::uint32_t i) { return rules[i].alarm_id(); });
    // The new vectors are swapped in together once complete, so the positions in by_id_ always
    // belong to the rules beside them.
    rules_.swap(rules);
    values_read_.swap(values_read);
    by_id_.swap(by_id);
    codes_edits_ = codes.edits();
    signals_edits_ = signals.edits();
    read_ = true;
}

std::vector<ComparisonRule>& ComparisonRuleRecords::of(const rule_files::TextMap& alarm_ids,
                                                 const EditCounted<rule_files::TextMap>& codes,
                                                 const EditCounted<rule_files::TextMap>& signals)
{
    // The device changes its tables only as it loads its settings, which
    // forgets the rules. Changed otherwise, the check still finds it: the
    // alarm id table by its entries' places and values, the code and name
    // tables by their count of edits, as the rules point into their entries.
    if (!still_read(alarm_ids, codes, signals))
        read(alarm_ids, codes, signals);
    return rules_;
}

void ComparisonRuleRecords::read_host_tables(std::map<std::string, int>& levels,
                                       std::map<std::string, float>& thresholds)
{
    // Both walks restart every round, since the host may have changed its tables in between. Each
    // table has its own position because their keys may differ, and both rely on the ascending
    // order of by_id_.
    auto level_at = levels.begin();
    auto threshold_at = thresholds.begin();
    for (const std::uint32_t i : by_id_) {
        ComparisonRule& rule = rules_[i];
        rule.level = ordered_lookup::entry_from(levels, level_at, rule.alarm_id(), id_key_);
        rule.threshold = ordered_lookup::entry_from(thresholds, threshold_at, rule.alarm_id(), id_key_);
    }
}
