#pragma once
// The mode-3 rules as a round walks them: each entry of alarm_id_map split
// into its signal, alarm id and comparison, with the name and code texts
// the device's tables hold for the alarm id. The device's tables change
// only when it loads its settings, so they are read once per load instead
// of four string-keyed searches per rule and round; the host's level and
// threshold tables are the host's to change at any time, and are read
// anew every round.
//
// A rule points into the tables: its texts are read where they lie.

#include "framework/edit_counted.h"
#include "framework/rule_files.h"
#include "framework/rule_modes.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ComparisonRule {
    // The entry of alarm_id_map: its key is the signal and a suffix, its
    // value the alarm id and the comparison word.
    const rule_files::TextMap::value_type* entry;
    // The alarm id's texts in the device's signal and code tables (an empty
    // text when a table lacks it).
    const std::string* name;
    const std::string* codes;
    // The size of the value as read, in the records' copy of the values.
    std::uint32_t read_size;
    std::uint32_t signal_size;  // of the key
    std::uint32_t id_size;      // of the value
    std::optional<rule_modes::Comparison> comparison;  // nothing for an unknown word
    // The round's, from the host's tables.
    int level;
    float threshold;

    const std::string& key() const { return entry->first; }
    const std::string& value() const { return entry->second; }
    std::string_view signal() const { return std::string_view(entry->first.data(), signal_size); }
    std::string_view alarm_id() const { return std::string_view(entry->second.data(), id_size); }
};

class ComparisonRuleRecords {
public:
    // Forgets what was read: the tables are about to be reloaded.
    void forget() { read_ = false; }

    // The rules of alarm_ids in its order, read again when the tables are
    // not those they were read from. Under data_mutex.
    std::vector<ComparisonRule>& of(const rule_files::TextMap& alarm_ids,
                                    const EditCounted<rule_files::TextMap>& codes,
                                    const EditCounted<rule_files::TextMap>& signals);

    // Reads the round's level and threshold of every rule from the host's
    // tables, with inserting access (an alarm id they lack is added with 0),
    // as operator[] would. The rules are visited in alarm id order, so that
    // one walk along each table finds them instead of a search each.
    void read_host_tables(std::map<std::string, int>& levels,
                          std::map<std::string, float>& thresholds);

private:
    bool still_read(const rule_files::TextMap& alarm_ids,
                    const EditCounted<rule_files::TextMap>& codes,
                    const EditCounted<rule_files::TextMap>& signals) const;
    void read(const rule_files::TextMap& alarm_ids, const EditCounted<rule_files::TextMap>& codes,
              const EditCounted<rule_files::TextMap>& signals);

    std::vector<ComparisonRule> rules_;
    // The values as read, one after another: a value changed in place is
    // read again.
    std::vector<char> values_read_;
    // Positions in rules_ in ascending alarm id order.
    std::vector<std::uint32_t> by_id_;
    bool read_ = false;
    // The edits of the code and name tables the rules point into, as read.
    std::uint64_t codes_edits_ = 0;
    std::uint64_t signals_edits_ = 0;
    // An alarm id as the host's tables search for it.
    std::string id_key_;
};
