/*
 * Holds the exit status text that commands print after their own usage.
 */
#include "commands/commands.h"

const char exit_status_usage[] =
    "Exit status 2: the command line is wrong.\n"
    "Exit status 78: the site file, or a file it names, is wrong.\n";
