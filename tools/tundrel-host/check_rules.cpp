/*
 * Ends every call with a UsageError, whatever arguments it is given.
 */
#include "commands.h"
#include "options.h"

int run_check_rules(int, char**)
{
    throw UsageError("not built yet");
}
