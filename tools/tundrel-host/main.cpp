// tundrel-host: loads the tundrel plug-in like the gateway's host does and
// drives it, so that a bench shows what the unit and the rule files do.

#include "commands.h"
#include "options.h"
#include "session.h"

#include <cstring>
#include <exception>
#include <iostream>

namespace {

const char usage[] =
    "usage: tundrel-host COMMAND [options]\n"
    "\n"
    "commands:\n"
    "  replay [--plugin PATH] [--data-id N] [--settings FILE] [--dir DIR] [--out FILE] IMAGE...\n"
    "      load saved 2154-byte register images, one round each\n";

struct Command {
    const char* name;
    int (*run)(int, char**);
};

const Command commands[] = {
    {"replay", run_replay},
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::cerr << usage;
        return argc < 2 ? 2 : 0;
    }
    for (const Command& command : commands) {
        if (std::strcmp(argv[1], command.name) != 0)
            continue;
        try {
            return command.run(argc - 2, argv + 2);
        } catch (const UsageError& e) {
            say() << e.what() << "\n" << usage;
            return 2;
        } catch (const std::exception& e) {
            say() << "error: " << e.what() << "\n";
            return 1;
        }
    }
    say() << "unknown command " << argv[1] << "\n" << usage;
    return 2;
}
