#pragma once
// SNMP for `poll --snmp`: an AgentX sub-agent of the system's master agent
// (snmpd), serving TUNDREL-MIB from the last complete round of each unit
// (outlets/snmp_site.h) and sending its notifications through the master
// agent, whose SNMPv3 users, views and port stay the administrator's. Built
// only where net-snmp's agent library is; elsewhere --snmp is refused.

#include "vocabulary/round_observer.h"
#include "options/command_line.h"

#include <memory>
#include <vector>

// The sub-agent the options ask for, or null without --snmp.
std::unique_ptr<vocab::RoundObserver> make_snmp_outlet(const CommandLine& options,
                                                       const std::vector<vocab::UnitRef>& units);

extern const char snmp_usage[];
