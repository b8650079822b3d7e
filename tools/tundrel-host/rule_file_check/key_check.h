#pragma once
// Checks a rule file against the names the plug-in knows, in one rule mode.

#include "text/name_suggestion.h"
#include "rule_file_check/rule_finding.h"

#include <string>
#include <vector>

struct RuleNames {
    NameSuggester signals;       // snapshot signals a rule can read
    NameSuggester alarm_points;  // alarm points a site gives alarm ids
};

// Every finding of the file, ordered by line; those without a line first.
std::vector<Finding> check_rule_file(const std::string& path, int mode, const RuleNames& names);
