#pragma once
// The mode-1 rules as a round walks them: the entries of analog_rule_map,
// kept as pointers into it once per load of the rule tables, in the order
// their signal ids are looked up in. The entries' texts are read where they
// are, every round, so that a text changed in place shows at once; the
// host's analogue settings are the host's to change at any time, and are
// found anew every round.

#include "framework/rule_files.h"
#include "host/bao_setting.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct AnalogRule {
    // The entry of analog_rule_map: the signal, its signal id and name.
    const rule_files::AnalogRuleMap::value_type* entry;
    // The round's: the host's setting under the signal id, when it has one.
    BAOSettingRecord* setting;

    const std::string& signal() const { return entry->first; }
    const std::string& signal_id() const { return entry->second.first; }
    const std::string& name() const { return entry->second.second; }
};

class AnalogRuleRecords {
public:
    // Forgets what was read: the tables are about to be reloaded.
    void forget() { read_ = false; }

    // The rules of analog_rules in its order, read again when the table is
    // not the one they were read from. Under data_mutex.
    std::vector<AnalogRule>& of(const rule_files::AnalogRuleMap& analog_rules);

    // Finds every rule's setting under its signal id in the host's table,
    // adding nothing. The rules are visited in the signal ids' order as
    // read, so that one walk along the table finds them instead of a search
    // each; an id changed in place since, and so out of that order, may be
    // missed, and is then the caller's to look up.
    void find_settings(std::map<std::string, BAOSettingRecord>& settings);

private:
    bool still_read(const rule_files::AnalogRuleMap& analog_rules) const;
    void read(const rule_files::AnalogRuleMap& analog_rules);

    std::vector<AnalogRule> rules_;
    // Positions in rules_ in ascending signal id order.
    std::vector<std::uint32_t> by_id_;
    bool read_ = false;
};
