// The sub-agent on net-snmp's agent library. The library keeps global state
// and is not thread-safe: every call into it is made on the agent's one
// thread, which reads the site under SnmpSite's lock and is woken through a
// pipe when notifications are due or it is to stop.
#include "outlets/snmp_outlet.h"

#include "hosting/say.h"
#include "outlets/snmp_site.h"

// net-snmp's own order: its configuration first, then the library, then the agent's.
#include <net-snmp/net-snmp-config.h>

#include <net-snmp/net-snmp-includes.h>

#include <net-snmp/agent/agent_callbacks.h>
#include <net-snmp/agent/agent_sysORTable.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <sys/select.h>
#include <thread>
#include <unistd.h>

const char snmp_usage[] =
    "  --snmp                 serve TUNDREL-MIB as an AgentX sub-agent of the\n"
    "                         system's snmpd, and send its notifications\n"
    "  --snmp-socket ADDRESS  the master agent's AgentX socket: a path or\n"
    "                         tcp:HOST:PORT (default: net-snmp's,\n"
    "                         /var/agentx/master)\n";

namespace {

constexpr char agent_name[] = "tundrel-host";
// The MIB's line in the master agent's sysORTable.
constexpr char mib_description[] = "TUNDREL-MIB: the units of a tundrel-host site";
// net-snmp's TLS support indexes certificates in its persistent directory at
// every start (creating DIR/cert_indexes), whatever persistence is set to: a
// path that cannot hold a directory keeps it from writing anything.
constexpr char no_persistent_directory[] = "/dev/null";
// Seconds between pings of the master agent, and between attempts to reach
// it again once lost: snmpd restarted is served again within this.
constexpr int ping_interval_s = 1;

// snmpTrapOID.0, the first varbind of every notification.
const oid trap_oid_oid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};

std::vector<oid> library_oid(const SnmpOid& from)
{
    return std::vector<oid>(from.begin(), from.end());
}

void set_value(netsnmp_variable_list* variable, const SnmpValue& value)
{
    switch (value.kind) {
    case SnmpValue::integer:
        snmp_set_var_typed_integer(variable, ASN_INTEGER, static_cast<long>(value.number));
        break;
    case SnmpValue::gauge:
        snmp_set_var_typed_integer(variable, ASN_GAUGE, static_cast<long>(value.number));
        break;
    case SnmpValue::octets:
        snmp_set_var_typed_value(variable, ASN_OCTET_STR, value.bytes.data(), value.bytes.size());
        break;
    }
}

class SnmpOutlet : public vocab::RoundObserver {
public:
    SnmpOutlet(const std::vector<vocab::UnitRef>& units, std::string socket)
        : site_(units), socket_(std::move(socket))
    {
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
            throw std::runtime_error("cannot make the SNMP agent's pipe");
        thread_ = std::thread([this] { run(); });
    }

    ~SnmpOutlet() override
    {
        stopping_ = true;
        wake();
        thread_.join();
        close(wake_[0]);
        close(wake_[1]);
    }

    void round_done(const vocab::RoundView& round) override
    {
        site_.round_done(round);
        wake();
    }
    void line_changed(const std::string& line, bool up) override { site_.line_changed(line, up); }
    void unit_changed(const vocab::UnitRef& unit, bool reachable) override
    {
        site_.unit_changed(unit, reachable);
        wake();
    }

private:
    void wake()
    {
        const char byte = 0;
        // A full pipe already holds a wake-up.
        if (write(wake_[1], &byte, 1) < 0 && errno != EAGAIN)
            tell("snmp: cannot wake the agent's thread");
    }

    // Everything below runs on the agent's thread.
    void run()
    {
        // Named for whoever measures it (bench/snmp_cost.sh, top -H).
        pthread_setname_np(pthread_self(), "snmp-agent");
        netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
        if (!socket_.empty())
            netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET,
                                  socket_.c_str());
        // Pings and reconnections are the library's timers: run by its loop
        // on this thread, never from SIGALRM on whichever thread it hits.
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, 1);
        // Its own lines say when the master agent comes and goes, once each way.
        netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_NO_CONNECTION_WARNINGS,
                               1);
        // No configuration files, MIB files or saved state: nothing to read or
        // write outside what the service may.
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
        netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
        netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR,
                              no_persistent_directory);
        snmp_disable_log();
        netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK, LOG_WARNING);
        for (const LibraryCallback& callback : callbacks)
            snmp_register_callback(callback.major, callback.minor, callback.function, this);

        init_agent(agent_name);
        // Set once the library has set its own default (15 s).
        netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL,
                           ping_interval_s);
        std::vector<oid> root = library_oid(snmp_mib_root());
        netsnmp_handler_registration* registration = netsnmp_create_handler_registration(
            "tundrel", &SnmpOutlet::answer, root.data(), root.size(), HANDLER_CAN_RONLY);
        registration->my_reg_void = this;
        if (netsnmp_register_handler(registration) != MIB_REGISTERED_OK)
            tell("snmp: cannot register TUNDREL-MIB's subtree");
        // Sent to the master agent at every (re)connection.
        register_sysORTable(root.data(), root.size(), mib_description);
        init_snmp(agent_name);
        // The library's start reads whatever MIB files the system has, and
        // complains of each it cannot; the sub-agent names its OIDs itself.
        started_ = true;
        if (!connected_)
            tell("snmp: no master agent at " + where() + " yet; trying every " +
                 std::to_string(ping_interval_s) + " s");

        while (!stopping_)
            serve_once();
        // The library frees the arguments of the callbacks it still holds.
        for (const LibraryCallback& callback : callbacks)
            snmp_unregister_callback(callback.major, callback.minor, callback.function, this, 1);
        snmp_shutdown(agent_name);
    }

    std::string where() const { return socket_.empty() ? "/var/agentx/master" : socket_; }

    static int connected(int, int, void*, void* self)
    {
        auto* outlet = static_cast<SnmpOutlet*>(self);
        outlet->connected_ = true;
        tell("snmp: sub-agent registered with the master agent at " + outlet->where());
        return 0;
    }

    static int lost(int, int, void*, void* self)
    {
        auto* outlet = static_cast<SnmpOutlet*>(self);
        if (outlet->connected_)
            tell("snmp: master agent lost; reconnecting every " + std::to_string(ping_interval_s) +
                 " s");
        outlet->connected_ = false;
        return 0;
    }

    static int library_line(int, int, void* message, void* self)
    {
        if (!static_cast<SnmpOutlet*>(self)->started_)
            return 0;
        const auto* line = static_cast<const snmp_log_message*>(message);
        std::string text = line->msg ? line->msg : "";
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (!text.empty())
            tell("snmp: " + text);
        return 0;
    }

    // The library's loop with the wake-up pipe beside its own sockets: waits
    // for a request, a timer (pings, reconnection) or a wake-up, and serves it.
    void serve_once()
    {
        int count = 0;
        int block = 1;
        fd_set readers;
        FD_ZERO(&readers);
        timeval timeout{};
        snmp_select_info(&count, &readers, &timeout, &block);
        FD_SET(wake_[0], &readers);
        count = std::max(count, wake_[0] + 1);
        const int ready = select(count, &readers, nullptr, nullptr, block ? nullptr : &timeout);
        if (ready > 0) {
            if (FD_ISSET(wake_[0], &readers)) {
                char bytes[64];
                while (read(wake_[0], bytes, sizeof bytes) > 0) {
                }
                FD_CLR(wake_[0], &readers);
                send_notifications();
            }
            snmp_read(&readers);
        } else if (ready == 0) {
            snmp_timeout();
        }
        run_alarms();
        netsnmp_check_outstanding_agent_requests();
    }

    void send_notifications()
    {
        const std::vector<SnmpNotification> due = site_.take_notifications();
        if (!connected_)
            return;  // nowhere to send them: the tables hold the state
        for (const SnmpNotification& notification : due) {
            netsnmp_variable_list* variables = nullptr;
            const std::vector<oid> kind = library_oid(snmp_notification_oid(notification.notice));
            snmp_varlist_add_variable(&variables, trap_oid_oid, std::size(trap_oid_oid),
                                      ASN_OBJECT_ID, kind.data(), kind.size() * sizeof(oid));
            for (const SnmpVarbind& varbind : notification.varbinds) {
                const std::vector<oid> name = library_oid(varbind.oid);
                netsnmp_variable_list* variable = snmp_varlist_add_variable(
                    &variables, name.data(), name.size(), ASN_NULL, nullptr, 0);
                if (variable)
                    set_value(variable, varbind.value);
            }
            send_v2trap(variables);
            snmp_free_varbind(variables);
        }
    }

    static int answer(netsnmp_mib_handler*, netsnmp_handler_registration* registration,
                      netsnmp_agent_request_info* info, netsnmp_request_info* requests)
    {
        const SnmpSite& site = static_cast<SnmpOutlet*>(registration->my_reg_void)->site_;
        for (netsnmp_request_info* request = requests; request; request = request->next) {
            if (request->processed)
                continue;
            netsnmp_variable_list* variable = request->requestvb;
            SnmpOid asked;
            asked.reserve(variable->name_length);
            for (std::size_t i = 0; i < variable->name_length; ++i)
                asked.push_back(
                    static_cast<std::uint32_t>(std::min<oid>(variable->name[i], 0xFFFFFFFFu)));
            if (info->mode == MODE_GET) {
                if (std::optional<SnmpValue> value = site.get(asked))
                    set_value(variable, *value);
                else
                    netsnmp_set_request_error(info, request,
                                              site.is_object(asked) ? SNMP_NOSUCHINSTANCE
                                                                    : SNMP_NOSUCHOBJECT);
            } else if (info->mode == MODE_GETNEXT) {
                // Nothing set: past the last instance, the master agent goes on.
                if (std::optional<SnmpVarbind> next = site.next(asked)) {
                    const std::vector<oid> name = library_oid(next->oid);
                    snmp_set_var_objid(variable, name.data(), name.size());
                    set_value(variable, next->value);
                }
            }
        }
        return SNMP_ERR_NOERROR;
    }

    struct LibraryCallback {
        int major;
        int minor;
        SNMPCallback* function;
    };
    static constexpr LibraryCallback callbacks[] = {
        {SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, &SnmpOutlet::library_line},
        {SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_START, &SnmpOutlet::connected},
        {SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_STOP, &SnmpOutlet::lost},
    };

    SnmpSite site_;
    const std::string socket_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    // The agent's thread alone.
    bool started_ = false;
    bool connected_ = false;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<vocab::RoundObserver> make_snmp_outlet(const CommandLine& options,
                                                       const std::vector<vocab::UnitRef>& units)
{
    if (!options.has("snmp")) {
        if (options.has("snmp-socket"))
            throw UsageError("--snmp-socket goes with --snmp");
        return nullptr;
    }
    const std::string socket = options.get("snmp-socket");
    if (options.has("snmp-socket") && socket.empty())
        throw UsageError("--snmp-socket wants a path or tcp:HOST:PORT");
    say() << "serving TUNDREL-MIB as an AgentX sub-agent of the master agent at "
          << (socket.empty() ? "/var/agentx/master" : socket) << "\n";
    return std::make_unique<SnmpOutlet>(units, socket);
}
