#include "commands/commands.h"

const char exit_status_usage[] = "Exit status 2: the command line (or the site file) is wrong.\n";
