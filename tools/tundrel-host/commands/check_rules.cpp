// tundrel-host check-rules: reads rule files as the plug-in does and reports
// what would fail, or silently do nothing, on a site.

#include "commands/commands.h"
#include "hosting/plugin.h"
#include "options/command_line.h"
#include "rule_file_check/key_check.h"
#include "rule_file_check/plugin_names.h"

#include <climits>
#include <iostream>

namespace {

const char usage[] =
    "usage: tundrel-host check-rules [options] FILE...\n"
    "Reads YAML (.yaml) and INI (.ini) rule files the way the plug-in does and\n"
    "checks their keys against the plug-in's own signal and alarm point names.\n"
    "Each finding is a line FILE:LINE: error|warning: message. Exit status 0\n"
    "with no errors, 1 with errors.\n"
    "\n"
    "options:\n"
    "  --mode N               the rule mode (default 1): mode 1 checks AI keys as\n"
    "                         signals and ALARM keys as alarm points, mode 3 ALARM\n"
    "                         keys and comparisons; other modes only that the file\n"
    "                         parses\n"
    "  --plugin PATH          the plug-in (default: tundrel.so next to this program,\n"
    "                         else ../lib/tundrel/tundrel.so from it)\n";

// Adds the plural s except for exactly one: "1 error", but "0 errors" and "2 errors".
std::string counted(int n, const char* word)
{
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// dlopen looks a bare file name up in the library path, not here.
std::string loadable(const std::string& path)
{
    // "tundrel.so" becomes "./tundrel.so"; a path that holds a slash is passed on unchanged.
    return path.find('/') == std::string::npos ? "./" + path : path;
}

}  // namespace

int run_check_rules(int argc, char** argv)
{
    const CommandLine options(argc, argv, {"mode", "plugin"}, {"help"});
    // Help comes before the checks below, so it works without a FILE.
    if (options.has("help")) {
        std::cout << usage << exit_status_usage;
        return 0;
    }
    if (options.positional().empty())
        throw UsageError("check-rules needs at least one rule FILE");
    const long long mode = options.number("mode", 1);
    // check_rule_file takes an int, so a larger number is refused here rather than changed by the
    // cast in the loop.
    if (mode < INT_MIN || mode > INT_MAX)
        throw UsageError("--mode is out of range");

    // The names are taken from the plug-in once and serve every file.
    const RuleNames names =
        names_from_plugin(loadable(plugin_path(options.get("plugin"))));
    int errors = 0;
    int warnings = 0;
    for (const std::string& path : options.positional())
        for (const Finding& finding : check_rule_file(path, static_cast<int>(mode), names)) {
            // The conditional picks which counter to increment, so everything that is not an error
            // counts as a warning.
            ++(finding.severity == Severity::error ? errors : warnings);
            std::cout << report_line(path, finding) << '\n';
        }
    std::cout << "check-rules: " << counted(static_cast<int>(options.positional().size()), "file")
              << " in rule mode " << mode << ": " << counted(errors, "error") << ", "
              << counted(warnings, "warning") << '\n';
    // Warnings alone leave the status at 0; findings in one file do not keep the later files from
    // being checked.
    return errors > 0 ? 1 : 0;
}
