#pragma once
// Reads a rule file the way the plug-in does (".yaml" through yaml-cpp,
// ".ini" through Boost's INI reader) and keeps the line of every entry.

#include "rule_file_check/rule_finding.h"

#include <map>
#include <string>
#include <vector>

struct RuleEntry {
    std::string key;
    std::string value;  // as the plug-in receives it
    int line;           // 1-based; 0 where unknown
};

struct RuleFileContents {
    // The sections asked for that the file holds, entries in file order.
    std::map<std::string, std::vector<RuleEntry>> sections;
    // What keeps the plug-in from reading the file, or reads differently
    // from what it looks like.
    std::vector<Finding> findings;
};

// Reads the named sections, those the plug-in reads in the rule mode. The
// INI reading needs every one of them, as the plug-in does; YAML skips the
// ones it lacks.
RuleFileContents read_rule_file(const std::string& path,
                                const std::vector<std::string>& section_names);
