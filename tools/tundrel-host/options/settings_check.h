#pragma once
// What a device's settings hold that the plug-in or the stand-in host
// silently takes as 0 or skips. They keep doing so, as on a gateway;
// tundrel-host tells the user.

#include <json/value.h>

#include <string>
#include <vector>

// The rule mode the plug-in takes: rule_modes::mode_member read as atoi reads
// its text; 1 when not given.
int rule_mode(const Json::Value& settings);

// One line per value of the wrong kind, saying what becomes of it.
std::vector<std::string> settings_warnings(const Json::Value& settings);
