// The SNMP sub-agent's tables without an agent: GETNEXT from any OID at all,
// the odd ones a manager may send included, gives the first instance after it
// in OID order, GET answers exactly the instances a walk finds, a unit not
// reachable shows no readings, and notifications come for changes only.
#include "outlets/signal_catalog.h"
#include "outlets/snmp_site.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace {

using vocab::Exchanges;
using vocab::RoundView;
using vocab::UnitRef;

const UnitRef north{"north", 3, "tcp 127.0.0.1:1502"};
const UnitRef south{"south", 4, "tcp 127.0.0.1:1502"};
constexpr std::uint32_t fire_point = 2;  // 火警故障

SnmpOid below(SnmpOid oid, const std::vector<std::uint32_t>& more)
{
    oid.insert(oid.end(), more.begin(), more.end());
    return oid;
}

const SnmpOid unit_entry = below(snmp_mib_root(), {1, 1, 1});
const SnmpOid alarm_entry = below(snmp_mib_root(), {1, 2, 1});

std::string text(const SnmpOid& oid)
{
    std::string out;
    for (std::uint32_t arc : oid)
        out += "." + std::to_string(arc);
    return out;
}

void finish_round(SnmpSite& site, const UnitRef& unit, bool fire)
{
    auto snapshot = std::make_shared<Json::Value>();
    (*snapshot)["回风温度当前值"] = 24.46;
    (*snapshot)["回风湿度当前值"] = 45.0;
    (*snapshot)["开关机"] = "开机";
    for (const CatalogAlarm& alarm : SignalCatalog::instance().alarms())
        (*snapshot)["AlertArray"][alarm.name] =
            fire && alarm.number == static_cast<int>(fire_point);
    const Exchanges exchanges;
    site.round_done(RoundView{unit, 1, exchanges, snapshot, std::chrono::system_clock::now()});
}

// Every instance, by GETNEXT from the MIB's root on.
std::vector<SnmpVarbind> walk(const SnmpSite& site)
{
    std::vector<SnmpVarbind> all;
    SnmpOid at = snmp_mib_root();
    while (std::optional<SnmpVarbind> next = site.next(at)) {
        at = next->oid;
        all.push_back(std::move(*next));
    }
    return all;
}

TEST(SnmpTables, next_from_any_oid_is_the_first_instance_after_it_and_get_answers_exactly_those)
{
    SnmpSite site({north, south});
    finish_round(site, north, true);  // south: waiting, no round yet
    const std::vector<SnmpVarbind> all = walk(site);
    // north: 13 columns but the four this snapshot lacks (supply air,
    // set-points); south: name, data id, line, reachability; alarm rows of
    // north alone.
    EXPECT_EQ(all.size(), 9u + 4u + 3u * 166);
    for (std::size_t i = 1; i < all.size(); ++i)
        ASSERT_LT(all[i - 1].oid, all[i].oid) << text(all[i].oid);

    const std::vector<SnmpOid> probes = {
        {1, 3},
        snmp_mib_root(),
        below(snmp_mib_root(), {0, 1}),
        below(unit_entry, {1}),
        below(unit_entry, {2, 0}),
        below(unit_entry, {2, 1, 0}),
        below(unit_entry, {2, 2}),
        below(unit_entry, {2, 3}),
        below(unit_entry, {7, 2}),
        below(unit_entry, {14, UINT32_MAX}),
        below(alarm_entry, {2, 0}),
        below(alarm_entry, {2, 1, 0}),
        below(alarm_entry, {2, 1, 166}),
        below(alarm_entry, {2, 1, 167}),
        below(alarm_entry, {3, 1, 5, 9}),
        below(alarm_entry, {4, 1}),
        below(alarm_entry, {4, 2, 1}),
        below(snmp_mib_root(), {1, 3}),
        below(snmp_mib_root(), {2}),
    };
    for (const SnmpOid& probe : probes) {
        SCOPED_TRACE(text(probe));
        const auto expected = std::find_if(all.begin(), all.end(), [&](const SnmpVarbind& varbind) {
            return varbind.oid > probe;
        });
        const std::optional<SnmpVarbind> next = site.next(probe);
        ASSERT_EQ(next.has_value(), expected != all.end());
        if (next) {
            EXPECT_EQ(text(next->oid), text(expected->oid));
        }
    }

    for (const SnmpVarbind& varbind : all) {
        const std::optional<SnmpValue> value = site.get(varbind.oid);
        ASSERT_TRUE(value) << text(varbind.oid);
        EXPECT_EQ(value->number, varbind.value.number);
        EXPECT_EQ(value->bytes, varbind.value.bytes);
    }
    for (const SnmpOid& probe : probes) {
        const bool walked = std::any_of(all.begin(), all.end(), [&](const SnmpVarbind& varbind) {
            return varbind.oid == probe;
        });
        EXPECT_EQ(site.get(probe).has_value(), walked) << text(probe);
    }
    EXPECT_FALSE(site.get(below(unit_entry, {9, 1})));            // supply air: not in the snapshot
    EXPECT_EQ(site.get(below(unit_entry, {7, 1}))->number, 245);  // 24.46 in tenths
    EXPECT_EQ(site.get(below(unit_entry, {14, 1}))->number, 1);
    EXPECT_EQ(site.get(below(alarm_entry, {3, 1, fire_point}))->number, 1);  // true
    EXPECT_EQ(site.get(below(unit_entry, {5, 2}))->number, 4);               // waiting
}

TEST(SnmpTables, a_get_of_no_readable_object_is_told_apart_from_an_instance_not_there)
{
    SnmpSite site({north, south});
    finish_round(site, north, false);  // south: waiting, no readings
    const struct {
        SnmpOid oid;
        bool object;  // noSuchInstance when absent, else noSuchObject
    } cases[] = {
        {below(unit_entry, {1, 1}), false},               // tundrelUnitIndex: not-accessible
        {below(alarm_entry, {1, 1, fire_point}), false},  // tundrelAlarmPoint: likewise
        {below(snmp_mib_root(), {0, 1}), false},          // a notification
        {below(snmp_mib_root(), {1, 1}), false},          // the table itself
        {unit_entry, false},
        {below(unit_entry, {15, 1}), false},      // past the last column
        {below(snmp_mib_root(), {2, 1}), false},  // conformance
        {below(unit_entry, {2}), true},           // a column without its instance
        {below(unit_entry, {2, 3}), true},        // no third unit
        {below(unit_entry, {7, 2}), true},        // south has no reading yet
        {below(alarm_entry, {3, 1, 167}), true},  // no point 167
        {below(unit_entry, {7, 1}), true},        // there
    };
    for (const auto& c : cases) {
        EXPECT_EQ(site.is_object(c.oid), c.object) << text(c.oid);
        if (!c.object) {
            EXPECT_FALSE(site.get(c.oid)) << text(c.oid);
        }
    }
}

TEST(SnmpTables, a_unit_not_reachable_keeps_its_row_without_readings_or_alarm_rows)
{
    SnmpSite site({north});
    finish_round(site, north, false);
    site.unit_changed(north, true);  // its first complete round
    site.unit_changed(north, false);
    EXPECT_EQ(site.get(below(unit_entry, {5, 1}))->number, 2);  // unreachable
    EXPECT_TRUE(site.get(below(unit_entry, {6, 1})));           // the age of its last round
    EXPECT_FALSE(site.get(below(unit_entry, {7, 1})));
    EXPECT_FALSE(site.get(below(unit_entry, {14, 1})));
    EXPECT_FALSE(site.next(below(snmp_mib_root(), {1, 2})));

    site.line_changed(north.line, false);
    EXPECT_EQ(site.get(below(unit_entry, {5, 1}))->number, 3);  // lineDown
    site.line_changed(north.line, true);
    site.unit_changed(north, true);
    finish_round(site, north, false);
    EXPECT_EQ(site.get(below(unit_entry, {5, 1}))->number, 1);
    EXPECT_EQ(site.get(below(unit_entry, {7, 1}))->number, 245);
}

TEST(SnmpTables, notifications_come_for_changes_only)
{
    SnmpSite site({north, south});
    const auto notices = [&] {
        std::vector<SnmpNotice> kinds;
        for (const SnmpNotification& notification : site.take_notifications())
            kinds.push_back(notification.notice);
        return kinds;
    };
    finish_round(site, north, true);   // active at the first round: news
    finish_round(site, south, false);  // clear at the first round: none
    site.unit_changed(north, true);    // waiting to reachable: none
    const std::vector<SnmpNotification> first = site.take_notifications();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].notice, SnmpNotice::alarm_raised);
    ASSERT_EQ(first[0].varbinds.size(), 3u);
    EXPECT_EQ(first[0].varbinds[0].oid, below(unit_entry, {2, 1}));
    EXPECT_EQ(first[0].varbinds[0].value.bytes, "north");
    EXPECT_EQ(first[0].varbinds[1].oid, below(alarm_entry, {2, 1, fire_point}));
    EXPECT_EQ(first[0].varbinds[1].value.bytes, "火警故障");
    EXPECT_EQ(first[0].varbinds[2].value.number, 1);

    finish_round(site, north, true);
    EXPECT_TRUE(notices().empty());
    finish_round(site, north, false);
    site.unit_changed(south, false);
    site.unit_changed(south, false);
    site.unit_changed(south, true);
    const std::vector<SnmpNotice> expected = {
        SnmpNotice::alarm_cleared, SnmpNotice::unit_unreachable, SnmpNotice::unit_reachable};
    EXPECT_EQ(notices(), expected);
}

TEST(SnmpTables, notifications_nobody_takes_stay_bounded)
{
    SnmpSite site({north});
    for (std::size_t i = 0; i < SnmpSite::max_pending + 10; ++i)
        finish_round(site, north, i % 2 == 0);
    EXPECT_EQ(site.take_notifications().size(), SnmpSite::max_pending);
    EXPECT_EQ(site.dropped_notifications(), 10u);
}

}  // namespace
