#include "commands/commands.h"

const char exit_status_usage[] = "Exit status 2: the command line is wrong.\n";
