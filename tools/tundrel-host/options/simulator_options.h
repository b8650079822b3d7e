#pragma once
// The options that shape a simulated unit: what it does over time and which
// requests it answers wrongly on purpose.
//   --scenario FILE --seed N
//   --drop PICKS --exception CODE:PICKS --corrupt PICKS --delay MS:PICKS
// PICKS, the requests a fault hits, is one or more of every:N, rate:P,
// requests:N,N,... and function:F[@ADDRESS], joined by '+'.

#include "options/options.h"

#include "sim/simulator.h"

#include <set>
#include <string>

// Reads them into simulator options (endpoint and slave left at their
// defaults). Throws UsageError for a malformed option, std::runtime_error for
// a scenario file that is unreadable or wrong.
sim::Options read_simulator_options(const Options& options);

// Whether any of them is given.
bool has_simulator_options(const Options& options);

extern const std::set<std::string> simulator_option_names;

// Usage text of the options, of PICKS and the scenario format.
extern const char unit_usage[];
