#pragma once
// The options that shape simulated units: what they do over time and which
// requests they answer wrongly on purpose.
//   --scenario FILE --seed N
//   --drop PICKS --exception CODE:PICKS --corrupt PICKS --delay MS:PICKS
//     (one option per row of sim::misbehaviour_kinds)
// and, for one unit of several on a line (simulate --slaves):
//   --slave-fault SLAVES:KIND:[PARAMETER:]PICKS --slave-scenario SLAVES:FILE
// PICKS, the requests a misbehaviour hits, is one or more of every:N,
// rate:P, requests:N,N,..., function:F[@ADDRESS] and during:FROM-[UNTIL],
// joined by '+'.

#include "options/command_line.h"

#include "sim/simulator.h"

#include <set>
#include <string>
#include <vector>

// Reads them into simulator options for units at these addresses (endpoint
// left at its default); the unit at slaves[k] drifts from seed N + k. Throws
// UsageError for a malformed option, std::runtime_error for a scenario file
// that is unreadable or wrong.
sim::Options read_simulator_options(const CommandLine& options, const std::vector<int>& slaves);

// Whether any of simulator_option_names is given.
bool has_simulator_options(const CommandLine& options);

// The options every unit takes, and those naming units of a line.
extern const std::set<std::string> simulator_option_names;
extern const std::set<std::string> slave_option_names;

// Usage text of simulator_option_names, of PICKS and the scenario format; and
// of slave_option_names. Functions, so that other files' usage texts may be
// made of them while the program starts.
const std::string& simulator_usage();
const std::string& slave_usage();
