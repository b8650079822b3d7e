// tundrel-host: loads the tundrel plug-in like the gateway's host does and
// drives it, so that a bench shows what the unit and the rule files do.

#include "commands/commands.h"
#include "hosting/session.h"
#include "options/options.h"

#include <cstring>
#include <exception>
#include <iostream>

namespace {

const char usage[] =
    "usage: tundrel-host COMMAND [options]\n"
    "\n"
    "commands:\n"
    "  poll [LINE] [--slave ID] [--timeout-ms N] [--interval SECONDS] [--rounds N]\n"
    "       [--settings FILE] [--dir DIR] [--data-id N] [--out FILE] [--plugin PATH]\n"
    "       [--config FILE] [--history DIR] [--history-keep N]\n"
    "      poll a unit round after round; without LINE, the built-in simulated unit\n"
    "  simulate (--tcp HOST:PORT | --rtu DEVICE) [--slave ID] [--scenario FILE] [FAULTS]\n"
    "      serve a simulated unit\n"
    "  write LINE [--slave ID] [--timeout-ms N] REGISTER VALUE...\n"
    "      write holding registers through the plug-in and read the outcome back\n"
    "  check-rules [--mode N] [--plugin PATH] FILE...\n"
    "      check YAML or INI rule files against the plug-in's signal and alarm names\n"
    "  replay [--plugin PATH] [--data-id N] [--settings FILE] [--dir DIR] [--out FILE]\n"
    "         [--clock SECONDS] IMAGE...\n"
    "      load saved 2154-byte register images, one round each\n"
    "  scan (--rtu DEVICE | --tcp [HOST]:PORT) [--bauds LIST] [--parities LIST]\n"
    "       [--slaves RANGE] [--all]\n"
    "      find the line settings and address at which the unit answers\n"
    "\n"
    "LINE: --rtu DEVICE [--baud N] [--parity N|E|O] [--data-bits N] [--stop-bits N]\n"
    "      or --tcp [HOST]:PORT (HOST defaults to 127.0.0.1)\n"
    "\n"
    "tundrel-host COMMAND --help tells more about each command.\n";

struct Command {
    const char* name;
    int (*run)(int, char**);
};

const Command commands[] = {
    {"poll", run_poll},
    {"simulate", run_simulate},
    {"write", run_write},
    {"check-rules", run_check_rules},
    {"replay", run_replay},
    {"scan", run_scan},
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << usage;
        return 2;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::cout << usage;
        return 0;
    }
    for (const Command& command : commands) {
        if (std::strcmp(argv[1], command.name) != 0)
            continue;
        try {
            return command.run(argc - 2, argv + 2);
        } catch (const UsageError& e) {
            say() << e.what() << "\n";
            std::cerr << "usage: tundrel-host --help\n";
            return 2;
        } catch (const std::exception& e) {
            say() << "error: " << e.what() << "\n";
            return 1;
        }
    }
    say() << "unknown command " << argv[1] << "\n" << usage;
    return 2;
}
