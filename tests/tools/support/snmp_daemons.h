#pragma once
// net-snmp's own daemons for the sub-agent's tests: snmpd as the master
// agent on a free loopback port with a private AgentX socket and one SNMPv3
// user (authPriv, a view of the system group and TUNDREL-MIB), forwarding
// notifications to snmptrapd on another free port, which writes what it
// receives to a file, OIDs numeric.

#include "tool_runner.h"

#include <chrono>
#include <string>
#include <sys/types.h>

class SnmpDaemons {
public:
    static constexpr char user[] = "watcher";
    static constexpr char auth_pass[] = "auth-phrase-for-tests";
    static constexpr char priv_pass[] = "priv-phrase-for-tests";

    // Writes their configuration into dir and starts both; throws when
    // either does not come up.
    explicit SnmpDaemons(const std::string& dir);
    ~SnmpDaemons();
    SnmpDaemons(const SnmpDaemons&) = delete;
    SnmpDaemons& operator=(const SnmpDaemons&) = delete;

    // snmpd alone, stopped and started again on the same port and socket.
    void stop_master();
    void start_master();

    const std::string& agentx_socket() const { return agentx_socket_; }
    // An snmpwalk/snmpget/... command line as the v3 user with authPriv,
    // numeric OIDs and values, no MIB files loaded, its state kept in dir.
    std::string command(const std::string& program, const std::string& security = "authPriv") const;
    // What snmptrapd received so far.
    std::string traps() const;

private:
    std::string dir_;
    std::string agentx_socket_;
    int port_ = 0;
    int trap_port_ = 0;
    pid_t master_ = -1;
    pid_t trapd_ = -1;
};

// Whether the daemons and tools are installed (they come with --tests).
bool snmp_daemons_installed();
