#pragma once
// Bounds of what a site may ask for, checked where the site file or the
// command line is read.

#include <string>

// From the start of a unit's round to its next: at most a day.
constexpr long long max_interval_s = 24 * 60 * 60;
// Failed rounds in a row after which a unit is taken as unreachable.
constexpr long long max_unreachable_after = 100;

// A unit's name: it is a topic level, a metric label, a folder name and a
// log prefix, so 1 to 32 of [A-Za-z0-9_-], not beginning with '-' or '_'.
bool is_unit_name(const std::string& name);
