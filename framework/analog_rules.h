#pragma once
// The mode-1 rules as a round walks them: each entry of analog_rule_map with
// the threshold id derived from its signal id, read once per load of the
// rule tables. The host's analogue settings are the host's to change at any
// time, and are found anew every round.

#include "framework/rule_files.h"
#include "host/bao_setting.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct AnalogRule {
    // The entry of analog_rule_map.
    const std::string* signal;
    const std::string* signal_id;
    const std::string* name;
    // The signal id as read: an id changed in place is read again.
    std::string signal_id_read;
    // Derived from the signal id; false for an id too short to derive from.
    bool derived = false;
    std::string threshold_id;
    // The round's: the host's setting under the signal id, when it has one.
    BAOSettingRecord* setting = nullptr;
};

class AnalogRuleRecords {
public:
    // Forgets what was read: the tables are about to be reloaded.
    void forget() { read_ = false; }

    // The rules of analog_rules in its order, read again when the table is
    // not the one they were read from. Under data_mutex.
    std::vector<AnalogRule>& of(const rule_files::AnalogRuleMap& analog_rules);

    // Finds every rule's setting under its signal id in the host's table,
    // adding nothing. The rules are visited in signal id order, so that one
    // walk along the table finds them instead of a search each.
    void find_settings(std::map<std::string, BAOSettingRecord>& settings);

private:
    bool still_read(const rule_files::AnalogRuleMap& analog_rules) const;
    void read(const rule_files::AnalogRuleMap& analog_rules);

    std::vector<AnalogRule> rules_;
    // Positions in rules_ in ascending signal id order.
    std::vector<std::uint32_t> by_id_;
    bool read_ = false;
};
