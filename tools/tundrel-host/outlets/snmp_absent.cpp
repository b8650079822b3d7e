// A build without net-snmp's agent library: no sub-agent to start.
#include "outlets/snmp_outlet.h"

const char snmp_usage[] =
    "  --snmp                 (not in this build: it has no SNMP agent library)\n";

std::unique_ptr<vocab::RoundObserver> make_snmp_outlet(const CommandLine& options,
                                                       const std::vector<vocab::UnitRef>&)
{
    if (options.has("snmp") || options.has("snmp-socket"))
        throw UsageError("this tundrel-host was built without SNMP");
    return nullptr;
}
