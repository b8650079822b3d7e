#include "commands.h"
#include "options.h"

int run_simulate(int, char**)
{
    throw UsageError("not built yet");
}
