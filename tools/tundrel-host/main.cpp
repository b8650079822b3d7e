// tundrel-host: loads the tundrel plug-in like the gateway's host does and
// drives it, so that a bench shows what the unit and the rule files do.

#include "commands/commands.h"
#include "hosting/session.h"
#include "options/command_line.h"
#include "site/site_file.h"

#include <cstring>
#include <exception>
#include <iostream>
#include <string>

namespace {

// One row of the table that serves both the dispatch in main() and the help text. run gets the
// words after the command's name, and its result becomes the exit status.
struct Command {
    const char* name;
    // The options after the name, then what it does: the top-level help.
    const char* synopsis;
    const char* summary;
    int (*run)(int, char**);
};

// usage() lists the rows in this order and prints each synopsis as it stands, so one that wraps
// carries its own newlines and indentation.
const Command commands[] = {
    {"poll",
     "[LINE] [--slave ID] [--timeout-ms N] [--interval SECONDS] [--rounds N]\n"
     "       [--settings FILE] [--dir DIR] [--data-id N] [--out FILE] [--plugin PATH]\n"
     "       [--config FILE] [--history DIR] [--history-keep N] [--plugin-log WHERE]\n"
     "       [--http [HOST:]PORT] [--mqtt URL [--mqtt-ca FILE] [--mqtt-prefix TOPIC]\n"
     "       [--mqtt-discovery] [--mqtt-writes REGS] [--mqtt-password-file FILE]]",
     "poll a unit round after round; without LINE, the built-in simulated unit", run_poll},
    {"simulate", "(--tcp HOST:PORT | --rtu DEVICE) [--slave ID] [--scenario FILE] [FAULTS]",
     "serve a simulated unit", run_simulate},
    {"write", "LINE [--slave ID] [--timeout-ms N] REGISTER VALUE...",
     "write holding registers through the plug-in and read the outcome back", run_write},
    {"check-rules", "[--mode N] [--plugin PATH] FILE...",
     "check YAML or INI rule files against the plug-in's signal and alarm names", run_check_rules},
    {"replay",
     "[--plugin PATH] [--data-id N] [--settings FILE] [--dir DIR] [--out FILE]\n"
     "         [--clock SECONDS] IMAGE...",
     "load saved 2154-byte register images, one round each", run_replay},
    {"scan",
     "(--rtu DEVICE | --tcp [HOST]:PORT) [--bauds LIST] [--parities LIST]\n"
     "       [--slaves RANGE] [--all]",
     "find the line settings and address at which the unit answers", run_scan},
};

// Built from the table, so a new command shows up in the help without a change here; the notes on
// LINE and the exit statuses are added by hand below.
std::string usage()
{
    std::string text = "usage: tundrel-host COMMAND [options]\n\ncommands:\n";
    for (const Command& command : commands)
        text += std::string("  ") + command.name + " " + command.synopsis + "\n      " + command.summary + "\n";
    return text +
           "\n"
           "LINE: --rtu DEVICE [--baud N] [--parity N|E|O] [--data-bits N] [--stop-bits N]\n"
           "      or --tcp [HOST]:PORT (HOST defaults to 127.0.0.1)\n"
           "\n"
           "tundrel-host COMMAND --help tells more about each command.\n" +
           exit_status_usage;
}

}  // namespace

// Runs the command named by the first argument and turns what it throws into an exit status: 2 for
// a usage mistake, exit_status_config for a site file error, 1 for other standard exceptions. Help
// that was asked for goes to standard output with status 0; without a command it goes to standard
// error with status 2.
int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << usage();
        return 2;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::cout << usage();
        return 0;
    }
    for (const Command& command : commands) {
        if (std::strcmp(argv[1], command.name) != 0)
            continue;
        try {
            // Drops the program's and the command's names: "tundrel-host poll --rounds 3" hands
            // run_poll the two words "--rounds" and "3".
            return command.run(argc - 2, argv + 2);
        } catch (const UsageError& e) {
            say() << e.what() << "\n";
            std::cerr << "usage: tundrel-host --help\n";
            return 2;
        } catch (const SiteFileError& e) {
            say() << "error: " << e.what() << "\n";
            return exit_status_config;
        } catch (const std::exception& e) {
            // This handler has to stay last, as it would also catch UsageError, which derives from
            // std::exception.
            say() << "error: " << e.what() << "\n";
            return 1;
        }
    }
    say() << "unknown command " << argv[1] << "\n" << usage();
    return 2;
}
