#pragma once
// The site `poll` serves: its lines and the units on each, from the site
// file and the command line together. The command line wins: --interval and
// --timeout-ms for every unit, --rtu/--tcp in place of the file's line (of
// a site with one line), --slave/--data-id/--settings for the unit of a
// site with one unit.

#include "vocabulary/round_observer.h"
#include "options/line_options.h"
#include "options/command_line.h"
#include "site/site_file.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

struct UnitPlan {
    vocab::UnitRef ref;
    int slave = 1;
    std::chrono::milliseconds timeout;
    std::chrono::steady_clock::duration interval;
    std::string settings;  // the JSON settings file; empty: none
    int modbus_id = 0;     // its unit id through --modbus-server; 0: its slave
    std::string settings_at;  // where the site file names it, as "FILE:LINE: "; empty: not there
};

struct LinePlan {
    LineChoice line;  // endpoint none: the built-in simulated units
    std::vector<UnitPlan> units;
};

struct SitePlan {
    std::vector<LinePlan> lines;
    int unreachable_after;

    std::size_t unit_count() const;
    // The longest exchange of any unit, from its response time-out and, on
    // a serial line, the time its frames take on the wire.
    std::chrono::milliseconds longest_timeout() const;
};

// command_line: the options as given; site: the site file, when one is.
// Throws SiteFileError with file and line for what the file has wrong, and
// UsageError for the command line.
SitePlan plan_site(const CommandLine& command_line, const SiteFile* site);

// A command-line error that names an option (--NAME) the site file gave and
// the command line did not is the file's: thrown again as a SiteFileError
// with the file, line and key; any other is left as it is.
void blame_site_file(const UsageError& error, const CommandLine& command_line, const SiteFile& site);

// The options of poll that a site file's `lines` do not take.
CommandLine with_site_defaults(const CommandLine& command_line, const SiteFile* site);

// A unit's name when it has none of its own: its data id.
std::string default_unit_name(long long data_id);
