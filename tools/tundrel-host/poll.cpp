#include "commands.h"
#include "options.h"

int run_poll(int, char**)
{
    throw UsageError("not built yet");
}
