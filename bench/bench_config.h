#pragma once
// The worst realistic site configurations, built from the driver's own
// tables: every alarm point mapped and a rule on every numeric signal.

#include <json/value.h>

#include <string>

// Writes the rule file for the mode into ./ini/ and returns the settings
// object; the caller has made a scratch working directory current.
Json::Value prepare_site(int mode);

// Makes and enters a scratch working directory once per process.
void enter_scratch_directory();
