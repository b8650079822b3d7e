/*
 * Turns finished polling rounds and line and unit changes into SNMP table values and queued
 * notifications. round_done converts a snapshot into per-column readings and alarm states, stores
 * them under the mutex and queues a notice for an alarm point that changed; line_changed and
 * unit_changed set the flags from which reachability is derived. get and next map an OID to a
 * table, a column and a zero-based row number, and both leave it to value_locked to decide whether
 * that cell has a value at the moment. Row numbers come from a unit's position in units_ and the
 * catalog's alarm count, so both must stay fixed once the site is built. Notices wait in a bounded
 * queue until take_notifications empties it.
 */
#include "outlets/snmp_site.h"

#include "driver/snapshot_members.h"
#include "outlets/signal_catalog.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iterator>

// 1.3.6.1.4.1 (enterprises) and the number mibs/TUNDREL-MIB.txt gives.
SnmpOid snmp_mib_root()
{
    return {1, 3, 6, 1, 4, 1, TUNDREL_ENTERPRISE_NUMBER};
}

namespace {

using Clock = std::chrono::system_clock;

// Below the root: tundrelObjects, and in it the two tables.
constexpr std::uint32_t objects_arc = 1;
constexpr std::uint32_t notifications_arc = 0;
constexpr std::uint32_t unit_table = 1;
constexpr std::uint32_t alarm_table = 2;
constexpr std::uint32_t entry_arc = 1;

// tundrelUnitEntry's columns.
enum UnitColumn : std::uint32_t {
    unit_name = 2,
    unit_data_id = 3,
    unit_line = 4,
    unit_reachability = 5,
    unit_round_age = 6,
    // Columns 8 to 12 have no enumerator: they stand as plain numbers in tenths_columns, and the
    // unit table's column range covers them because it runs from unit_name to unit_active_alarms
    // without gaps.
    unit_return_air_temperature = 7,
    unit_run_state = 13,
    unit_active_alarms = 14,
};

// tundrelAlarmEntry's columns.
enum AlarmColumn : std::uint32_t {
    alarm_name = 2,
    alarm_active = 3,
    alarm_since = 4,
};

// TundrelReachability, TundrelRunState and TruthValue.
enum Reachability : std::int64_t { reachable = 1, unreachable = 2, line_down = 3, waiting = 4 };
enum RunState : std::int64_t { run_off = 1, run_on = 2 };
enum Truth : std::int64_t { truth_true = 1, truth_false = 2 };

// The readings in tenths: a snapshot member, or the holding register a
// set-point is read from.
struct TenthsColumn {
    std::uint32_t column;
    const char* member;
    // Looked up only when member is null; rows with a member leave it 0.
    unsigned holding;
};

constexpr TenthsColumn tenths_columns[] = {
    {unit_return_air_temperature, snapshot_member::return_air_temperature, 0},
    {8, snapshot_member::return_air_humidity, 0},
    {9, snapshot_member::supply_air_temperature, 0},
    {10, snapshot_member::supply_air_humidity, 0},
    {11, nullptr, 8},   // return air temperature set-point
    {12, nullptr, 13},  // return air humidity set-point
};

// Both column bounds are inclusive and every column between them counts as readable, so a new
// column must extend the range and get a value in value_locked.
struct Table {
    std::uint32_t arc;
    std::uint32_t first_column;
    std::uint32_t last_column;
    bool per_point;  // a row per alarm point of each unit, else one per unit
};

// The divisor between row numbers and unit and point pairs. The per-unit alarm vectors are sized
// by it in the constructor and later indexed by catalog position, so the catalog must keep its
// size and order.
std::size_t point_count()
{
    return SignalCatalog::instance().alarms().size();
}

SnmpOid column_oid(std::uint32_t table, std::uint32_t column)
{
    SnmpOid oid = snmp_mib_root();
    oid.insert(oid.end(), {objects_arc, table, entry_arc, column});
    return oid;
}

SnmpValue integer_value(std::int64_t number)
{
    return {SnmpValue::integer, number, {}};
}

// Caps at 4294967295, the largest 32-bit unsigned number, where a plain narrowing on the way out
// would wrap round to a small one.
SnmpValue gauge_value(std::uint64_t number)
{
    return {SnmpValue::gauge,
            static_cast<std::int64_t>(std::min<std::uint64_t>(number, 0xFFFFFFFFu)),
            {}};
}

SnmpValue text_value(std::string text)
{
    return {SnmpValue::octets, 0, std::move(text)};
}

// DateAndTime, the 11-byte form in UTC.
SnmpValue date_and_time(Clock::time_point when)
{
    const std::time_t seconds = Clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    const int year = utc.tm_year + 1900;
    // Tenths of the current second: 1234567 ms since the epoch leaves 567 ms, which gives 5.
    const auto tenths =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() %
        1000 / 100;
    // The year takes two bytes, high one first: 2025 is 0x07E9, so 0x07 and then 0xE9. The last
    // three bytes are the offset from UTC, plus zero hours and zero minutes.
    const char bytes[] = {static_cast<char>(year >> 8),
                          static_cast<char>(year & 0xFF),
                          static_cast<char>(utc.tm_mon + 1),
                          static_cast<char>(utc.tm_mday),
                          static_cast<char>(utc.tm_hour),
                          static_cast<char>(utc.tm_min),
                          static_cast<char>(utc.tm_sec),
                          static_cast<char>(tenths),
                          '+',
                          0,
                          0};
    // The length is passed explicitly because the bytes include zeros, at which a C string would
    // end.
    return {SnmpValue::octets, 0, std::string(bytes, sizeof bytes)};
}

// Scales to an integer in tenths, rounding to the nearest: 21.46 becomes 215. A missing member
// arrives as a JSON null, is not numeric and gives no value.
std::optional<SnmpValue> tenths_of(const Json::Value& value)
{
    if (!value.isNumeric())
        return std::nullopt;
    const double tenths = std::round(value.asDouble() * 10);
    // Written as a negated less-than so that NaN, for which every comparison is false, is refused
    // along with numbers too large for a 32-bit integer.
    if (!(std::fabs(tenths) < 2147483647.0))
        return std::nullopt;
    return integer_value(static_cast<std::int64_t>(tenths));
}

// Must stay in ascending order of arc, since next() walks this array front to back and relies on
// that being OID order.
const Table tables[] = {
    {unit_table, unit_name, unit_active_alarms, false},
    {alarm_table, alarm_name, alarm_since, true},
};

// Rows per unit; 0 where a row is indexed by the unit alone.
std::uint64_t points_of(const Table& table)
{
    return table.per_point ? point_count() : 0;
}

// An instance: the column's OID, the unit's index and the point's number.
SnmpOid instance_oid(std::uint32_t table, std::uint32_t column, std::size_t index,
                     std::optional<std::size_t> point = std::nullopt)
{
    SnmpOid oid = column_oid(table, column);
    // Table indexes start at 1, vector positions at 0. Unit position 0 with point position 4 in
    // the alarm table's column 3 gives the root followed by 1.2.1.3.1.5.
    oid.push_back(static_cast<std::uint32_t>(index + 1));
    if (point)
        oid.push_back(static_cast<std::uint32_t>(*point + 1));
    return oid;
}

std::uint64_t row_count(const Table& table, std::size_t units)
{
    const std::uint64_t points = points_of(table);
    return points == 0 ? units : units * points;
}

// The instance suffix of a row: the unit's index, and the point's number.
SnmpOid row_suffix(const Table& table, std::uint64_t row)
{
    // The inverse of row_of. With 40 points, row 85 is 85 / 40 + 1 = 3 and 85 % 40 + 1 = 6, so the
    // suffix is 3.6.
    const std::uint64_t points = points_of(table);
    if (points == 0)
        return {static_cast<std::uint32_t>(row + 1)};
    return {static_cast<std::uint32_t>(row / points + 1),
            static_cast<std::uint32_t>(row % points + 1)};
}

// The first row whose suffix comes after the given one in OID order.
std::uint64_t first_row_after(const Table& table, const SnmpOid& suffix)
{
    // The result may lie beyond the last row; next() then finds nothing in this column and moves
    // on to the following one. An empty suffix is the column's own OID, which sorts before its
    // first row.
    if (suffix.empty())
        return 0;
    const std::uint64_t unit = suffix[0];
    const std::uint64_t points = points_of(table);
    if (points == 0)
        return unit;  // [unit] and anything below it come before [unit + 1]
    if (unit == 0)
        return 0;
    // A unit index alone sorts before that unit's own points: with 40 points, suffix 3 leads to
    // row 80, which is 3.1.
    if (suffix.size() == 1)
        return (unit - 1) * points;
    // Widened before adding, so that a requested arc of 4294967295 does not wrap to 0. With 40
    // points, 3.6 gives (3 - 1) * 40 + 7 - 1 = 86, which is 3.7, and 3.40 gives 120, which is 4.1.
    const std::uint64_t point = std::uint64_t{suffix[1]} + 1;
    return point > points ? unit * points : (unit - 1) * points + point - 1;
}

// The row a full suffix names, or none.
std::optional<std::uint64_t> row_of(const Table& table, const SnmpOid& suffix)
{
    const std::uint64_t points = points_of(table);
    // The length must match exactly: a shorter or longer suffix names no instance, and index 0 is
    // refused before the subtraction below could wrap. Whether the unit exists is left to
    // value_locked, which knows the number of units.
    if (suffix.size() != (points == 0 ? 1u : 2u) || suffix[0] == 0)
        return std::nullopt;
    if (points == 0)
        return suffix[0] - 1;
    if (suffix[1] == 0 || suffix[1] > points)
        return std::nullopt;
    return (std::uint64_t{suffix[0]} - 1) * points + suffix[1] - 1;
}

bool starts_with(const SnmpOid& oid, const SnmpOid& prefix)
{
    // An OID equal to the prefix counts too, so a column's own OID belongs to the column with an
    // empty suffix; row_of then rejects it, while first_row_after starts at row 0.
    return oid.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), oid.begin());
}

// The readable column an OID lies below, if any.
struct ColumnOf {
    const Table* table;
    std::uint32_t column;
};

std::optional<ColumnOf> column_of(const SnmpOid& oid)
{
    for (const Table& table : tables)
        for (std::uint32_t column = table.first_column; column <= table.last_column; ++column)
            if (starts_with(oid, column_oid(table.arc, column)))
                return ColumnOf{&table, column};
    return std::nullopt;
}

}  // namespace

SnmpSite::SnmpSite(const std::vector<vocab::UnitRef>& units)
{
    for (const vocab::UnitRef& ref : units) {
        Unit unit;
        unit.ref = ref;
        // -1 equals neither state, so the first complete round sees every point as changed and
        // gives it a since time.
        unit.alarm_active.assign(point_count(), -1);
        unit.alarm_since.assign(point_count(), Clock::time_point());
        units_.push_back(std::move(unit));
    }
}

// Call with the mutex held. The pointer goes into units_, which is filled only in the constructor;
// the callers subtract units_.data() from it to get the unit's index. If two units share a name,
// the first is found.
SnmpSite::Unit* SnmpSite::unit_named(const std::string& name)
{
    const auto found = std::find_if(units_.begin(), units_.end(),
                                    [&](const Unit& unit) { return unit.ref.name == name; });
    return found == units_.end() ? nullptr : &*found;
}

void SnmpSite::round_done(const vocab::RoundView& round)
{
    // A round without a snapshot changes nothing, so the previous round's readings and its time
    // stay as they were.
    if (!round.snapshot)
        return;
    const Json::Value& snapshot = *round.snapshot;
    // Everything taken from the snapshot before the lock.
    std::map<std::uint32_t, SnmpValue> readings;
    for (const TenthsColumn& row : tenths_columns) {
        const CatalogSignal* setpoint = row.member ? nullptr : holding_signal(row.holding);
        const char* member = row.member ? row.member : setpoint ? setpoint->name.c_str() : nullptr;
        // A set-point whose register has no signal in the catalog is left out, and its column then
        // has no instance.
        if (member == nullptr)
            continue;
        if (std::optional<SnmpValue> value = tenths_of(snapshot[member]))
            readings[row.column] = *value;
    }
    const Json::Value& run = snapshot[snapshot_member::unit_on_off];
    // The first text means off and any other listed one means on. A text not in the list sets
    // nothing, which leaves the run state column absent.
    for (std::size_t i = 0; i < std::size(snapshot_member::unit_on_off_texts); ++i)
        if (run.isString() && run.asString() == snapshot_member::unit_on_off_texts[i])
            readings[unit_run_state] = integer_value(i == 0 ? run_off : run_on);
    const std::vector<CatalogAlarm>& alarms = SignalCatalog::instance().alarms();
    const Json::Value& states = snapshot[snapshot_member::alarm_states];
    std::vector<signed char> now(alarms.size());
    std::uint64_t active = 0;
    for (std::size_t i = 0; i < alarms.size(); ++i) {
        // A point missing from the snapshot's alarm states reads as null and so counts as clear.
        now[i] = states[alarms[i].name].asBool() ? 1 : 0;
        active += static_cast<std::uint64_t>(now[i]);
    }
    readings[unit_active_alarms] = gauge_value(active);

    std::lock_guard<std::mutex> lock(mutex_);
    Unit* unit = unit_named(round.unit.name);
    if (unit == nullptr)
        return;
    const std::size_t index = static_cast<std::size_t>(unit - units_.data());
    unit->last_round = round.finished;
    // Replaces the whole map, so a reading this round did not deliver disappears from the table
    // instead of keeping its older value.
    unit->readings = std::move(readings);
    for (std::size_t i = 0; i < now.size(); ++i) {
        signed char& was = unit->alarm_active[i];
        if (was == now[i])
            continue;
        // A point already active at the first round is news; one clear is not.
        const bool tell = was >= 0 || now[i] == 1;
        // Overwritten only after tell has looked at the old state. A point going from -1 to 0 thus
        // gets its since time without a notice; from -1 to 1, or between 0 and 1, it gets both.
        was = now[i];
        unit->alarm_since[i] = round.finished;
        if (tell)
            notify_locked(
                now[i] ? SnmpNotice::alarm_raised : SnmpNotice::alarm_cleared,
                {{instance_oid(unit_table, unit_name, index), text_value(unit->ref.name)},
                 {instance_oid(alarm_table, alarm_name, index, i), text_value(alarms[i].name)},
                 {instance_oid(alarm_table, alarm_active, index, i),
                  integer_value(now[i] ? truth_true : truth_false)}});
    }
}

// Queues no notice. The flag only masks the units of that line: their readings are kept, and show
// again once the line is up if the unit is otherwise reachable.
void SnmpSite::line_changed(const std::string& line, bool up)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (Unit& unit : units_)
        if (unit.ref.line == line)
            unit.line_up = up;
}

void SnmpSite::unit_changed(const vocab::UnitRef& ref, bool reachable)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Unit* unit = unit_named(ref.name);
    if (unit == nullptr || unit->unreachable == !reachable)
        return;  // a first complete round: from waiting to reachable is no news
    // Set before value_locked is called below, so that the notice carries the new reachability.
    // Both columns asked for have a value for any existing unit, which is why the results are
    // dereferenced without a check.
    unit->unreachable = !reachable;
    const std::size_t index = static_cast<std::size_t>(unit - units_.data());
    const SnmpOid name = instance_oid(unit_table, unit_name, index);
    const SnmpOid reachability = instance_oid(unit_table, unit_reachability, index);
    notify_locked(reachable ? SnmpNotice::unit_reachable : SnmpNotice::unit_unreachable,
                  {{name, *value_locked(unit_table, unit_name, index)},
                   {reachability, *value_locked(unit_table, unit_reachability, index)}});
}

// Call with the mutex held. For the alarm table, row counts points across all units; for the unit
// table it is the unit's position.
std::optional<SnmpValue> SnmpSite::value_locked(std::uint32_t table, std::uint32_t column,
                                                std::uint64_t row) const
{
    const std::uint64_t points = table == alarm_table ? point_count() : 0;
    const std::uint64_t index = points == 0 ? row : row / points;
    if (index >= units_.size())
        return std::nullopt;
    const Unit& unit = units_[static_cast<std::size_t>(index)];
    // The first cause that applies wins: a unit marked unreachable on a line that is down reports
    // line_down, and waiting shows only when neither flag explains the missing round.
    const Reachability reach = !unit.line_up      ? line_down
                               : unit.unreachable ? unreachable
                               : !unit.last_round ? waiting
                                                  : reachable;
    if (table == unit_table) {
        switch (column) {
        case unit_name:
            return text_value(unit.ref.name);
        case unit_data_id:
            return gauge_value(static_cast<std::uint64_t>(unit.ref.data_id));
        case unit_line:
            return text_value(unit.ref.line);
        case unit_reachability:
            return integer_value(reach);
        case unit_round_age:
            // The age depends only on there having been a round, so it keeps growing while the
            // unit is unreachable or its line is down, when the readings are hidden. The lower
            // bound of 0 covers a system clock set back since that round.
            if (!unit.last_round)
                return std::nullopt;
            return gauge_value(static_cast<std::uint64_t>(std::max<std::int64_t>(
                0, std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *unit.last_round)
                       .count())));
        default:
            break;
        }
        // Readings are current or absent, never last known values served as current.
        const auto found = unit.readings.find(column);
        if (reach != reachable || found == unit.readings.end())
            return std::nullopt;
        return found->second;
    }
    // Hides all alarm rows of a unit that is not reachable. Past this check a complete round has
    // been stored, so the states are 0 or 1 and the since times are set.
    if (reach != reachable)
        return std::nullopt;
    const std::size_t point = static_cast<std::size_t>(row % points);
    switch (column) {
    case alarm_name:
        return text_value(SignalCatalog::instance().alarms()[point].name);
    case alarm_active:
        return integer_value(unit.alarm_active[point] == 1 ? truth_true : truth_false);
    case alarm_since:
        return date_and_time(unit.alarm_since[point]);
    default:
        return std::nullopt;
    }
}

std::optional<SnmpValue> SnmpSite::get(const SnmpOid& oid) const
{
    const std::optional<ColumnOf> found = column_of(oid);
    if (!found)
        return std::nullopt;
    const SnmpOid prefix = column_oid(found->table->arc, found->column);
    const std::optional<std::uint64_t> row =
        row_of(*found->table, SnmpOid(oid.begin() + prefix.size(), oid.end()));
    if (!row)
        return std::nullopt;
    // Taken only here because resolving the OID uses the fixed tables and the catalog, not the
    // units.
    std::lock_guard<std::mutex> lock(mutex_);
    return value_locked(found->table->arc, found->column, *row);
}

bool SnmpSite::is_object(const SnmpOid& oid) const
{
    return column_of(oid).has_value();
}

// Goes through columns first and rows within a column, which is OID order. With one unit, the OID
// of its name column (2.1) yields first row 1, past the end, so the walk goes on to column 3 at
// row 0.
std::optional<SnmpVarbind> SnmpSite::next(const SnmpOid& oid) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Table& table : tables) {
        const std::uint64_t rows = row_count(table, units_.size());
        for (std::uint32_t column = table.first_column; column <= table.last_column; ++column) {
            SnmpOid prefix = column_oid(table.arc, column);
            std::uint64_t row = 0;
            // Three cases: an OID inside this column resumes after its suffix, one that sorts
            // before the column starts at its first row, and one that sorts after it skips the
            // column.
            if (starts_with(oid, prefix))
                row = first_row_after(table, SnmpOid(oid.begin() + prefix.size(), oid.end()));
            else if (!std::lexicographical_compare(oid.begin(), oid.end(), prefix.begin(),
                                                   prefix.end()))
                continue;  // past this column
            // Cells without a value are stepped over, so a walk passes an unreachable unit's
            // readings and goes on with the next unit or column.
            for (; row < rows; ++row)
                if (std::optional<SnmpValue> value = value_locked(table.arc, column, row)) {
                    const SnmpOid suffix = row_suffix(table, row);
                    prefix.insert(prefix.end(), suffix.begin(), suffix.end());
                    return SnmpVarbind{std::move(prefix), std::move(*value)};
                }
        }
    }
    return std::nullopt;
}

void SnmpSite::notify_locked(SnmpNotice notice, std::vector<SnmpVarbind> varbinds)
{
    // Makes room before adding, so the queue never exceeds max_pending and the newest notice is
    // always kept.
    if (pending_.size() == max_pending) {
        pending_.pop_front();
        ++dropped_;
    }
    pending_.push_back({notice, std::move(varbinds)});
}

std::vector<SnmpNotification> SnmpSite::take_notifications()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Moves the varbinds out and empties the queue under one lock, so a notice is handed over once
    // and none queued meanwhile is lost.
    std::vector<SnmpNotification> taken(std::make_move_iterator(pending_.begin()),
                                        std::make_move_iterator(pending_.end()));
    pending_.clear();
    return taken;
}

std::size_t SnmpSite::dropped_notifications() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A running total: taking the notifications does not reset it.
    return dropped_;
}

// The notifications' OID: below the root, tundrelNotifications.
SnmpOid snmp_notification_oid(SnmpNotice notice)
{
    SnmpOid oid = snmp_mib_root();
    // The notice's enum value is the last arc, so alarm_raised is the root followed by 0.1;
    // renumbering the enum would change the OIDs sent.
    oid.insert(oid.end(), {notifications_arc, static_cast<std::uint32_t>(notice)});
    return oid;
}
