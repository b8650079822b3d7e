#pragma once
// The heaviest realistic site configurations, built from the driver's own
// signal and alarm tables: every numeric signal ruled as heavily as its mode
// allows, every alarm point mapped, every id distinct.

#include <json/value.h>

#include <string>

// Writes the rule file for the mode into ./ini/ and returns the settings
// object; the caller has made a scratch working directory current.
//   mode 1: an analogue rule (absolute band, period) on every numeric signal,
//           each with its own signal and threshold id; all alarm points.
//   mode 3: a high and a low comparison on every numeric signal.
//   mode 5: all four limit tables filled for every numeric signal.
Json::Value prepare_site(int mode);

// Makes and enters a scratch working directory once per process.
void enter_scratch_directory();
