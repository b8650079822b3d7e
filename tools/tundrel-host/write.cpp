/*
 * Throws UsageError whatever the arguments, so callers never receive an int.
 */
#include "commands.h"
#include "options.h"

int run_write(int, char**)
{
    throw UsageError("not built yet");
}
