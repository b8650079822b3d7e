#pragma once
// What the SNMP sub-agent serves of a site, laid out as TUNDREL-MIB's tables
// (mibs/TUNDREL-MIB.txt): each unit's reachability and main readings as of
// its last complete round, each alarm point with since when it holds its
// state, and the notifications due when a point or a unit's reachability
// changes. Written on the poll threads, read on the agent's thread: every
// call takes the lock, none waits for anything else, so a GET never waits
// on a bus.

#include "vocabulary/round_observer.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using SnmpOid = std::vector<std::uint32_t>;

struct SnmpValue {
    enum Kind : std::uint8_t {
        integer,  // INTEGER, Integer32, enumerations, TruthValue
        gauge,    // Gauge32 and Unsigned32: the same tag on the wire
        octets,   // OCTET STRING: SnmpAdminString, DateAndTime
    };
    Kind kind = integer;
    std::int64_t number = 0;
    std::string bytes;
};

struct SnmpVarbind {
    SnmpOid oid;
    SnmpValue value;
};

// TUNDREL-MIB's notifications, numbered as below tundrelNotifications.
enum class SnmpNotice : std::uint32_t {
    alarm_raised = 1,
    alarm_cleared = 2,
    unit_unreachable = 3,
    unit_reachable = 4,
};

struct SnmpNotification {
    SnmpNotice notice;
    std::vector<SnmpVarbind> varbinds;
};

// The enterprise arc the MIB is rooted at, taken from the MIB when building;
// a function, so that other files' static objects may use it.
SnmpOid snmp_mib_root();
// A notification's OID, as snmpTrapOID.0 carries it.
SnmpOid snmp_notification_oid(SnmpNotice notice);

class SnmpSite : public vocab::RoundObserver {
public:
    // Notifications not yet taken beyond this many are dropped, the oldest
    // first: the tables hold the state anyway.
    static constexpr std::size_t max_pending = 1000;

    explicit SnmpSite(const std::vector<vocab::UnitRef>& units);

    void round_done(const vocab::RoundView& round) override;
    void line_changed(const std::string& line, bool up) override;
    void unit_changed(const vocab::UnitRef& unit, bool reachable) override;

    // The value of one instance, or none.
    std::optional<SnmpValue> get(const SnmpOid& oid) const;
    // Whether oid names an instance of one of the MIB's readable columns,
    // present or not (noSuchInstance), rather than no object at all
    // (noSuchObject: an index, a notification, a table itself).
    bool is_object(const SnmpOid& oid) const;
    // The first instance after oid in the MIB's order, or none past the last.
    std::optional<SnmpVarbind> next(const SnmpOid& oid) const;

    // The notifications due since the last call, oldest first.
    std::vector<SnmpNotification> take_notifications();
    // How many were dropped for want of a taker since the start.
    std::size_t dropped_notifications() const;

private:
    struct Unit {
        vocab::UnitRef ref;
        bool line_up = true;
        bool unreachable = false;
        std::optional<std::chrono::system_clock::time_point> last_round;
        std::map<std::uint32_t, SnmpValue> readings;  // by column, from the last complete round
        std::vector<signed char> alarm_active;        // by point - 1; -1 before the first round
        std::vector<std::chrono::system_clock::time_point> alarm_since;
    };

    Unit* unit_named(const std::string& name);
    std::optional<SnmpValue> value_locked(std::uint32_t table, std::uint32_t column,
                                          std::uint64_t row) const;
    void notify_locked(SnmpNotice notice, std::vector<SnmpVarbind> varbinds);

    mutable std::mutex mutex_;
    std::vector<Unit> units_;  // index + 1 is the table index
    std::deque<SnmpNotification> pending_;
    std::size_t dropped_ = 0;
};
