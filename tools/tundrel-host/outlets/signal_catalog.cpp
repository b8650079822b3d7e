/*
 * Builds, from the driver's signal and alarm tables, the catalog the outlets share. The
 * constructor runs once, at the first call of instance(): keywords in a signal's name decide its
 * quantity, and the quantity, name and address space decide its group. form_of() then tells how
 * that quantity is shown. Ids come from address space and address, so renaming a signal can change
 * its quantity and group but not its id.
 */
#include "outlets/signal_catalog.h"

#include "driver/alarm_points.h"
#include "driver/signal_table.h"
#include "driver/snapshot_members.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

constexpr char measured[] = "measurement";
constexpr char counted[] = "total_increasing";

// In the order of Quantity.
constexpr QuantityForm quantity_forms[] = {
    {Quantity::none, nullptr, nullptr, measured, "", 1, 0},
    {Quantity::temperature, "temperature", "°C", measured, "_celsius", 1, 0},
    {Quantity::temperature_difference, nullptr, "K", measured, "_celsius", 1, 0},
    {Quantity::humidity, "humidity", "%", measured, "_ratio", 0.01, 2},
    {Quantity::humidity_band, nullptr, "%", measured, "_ratio", 0.01, 2},
    {Quantity::pressure, "pressure", "bar", measured, "_pascals", 100000, -5},
    {Quantity::pressure_difference, "pressure", "bar", measured, "", 1, 0},
    {Quantity::air_pressure, "pressure", "Pa", measured, "", 1, 0},
    {Quantity::current, "current", "A", measured, "_amperes", 1, 0},
    {Quantity::voltage, "voltage", "V", measured, "_volts", 1, 0},
    {Quantity::hours, "duration", "h", counted, "_seconds", 3600, 0},
    {Quantity::speed, nullptr, "rpm", measured, "", 1, 0},
    {Quantity::power, "power", "W", measured, "", 1, 0},
    {Quantity::power_kw, "power", "kW", measured, "", 1, 0},
    {Quantity::energy, "energy", "kWh", counted, "", 1, 0},
    {Quantity::frequency, "frequency", "Hz", measured, "", 1, 0},
    {Quantity::percent, nullptr, "%", measured, "", 1, 0},
    {Quantity::superheat, nullptr, "K", measured, "", 1, 0},
    {Quantity::ambient_temperature, "temperature", "°C", measured, "", 1, 0},
    {Quantity::code, nullptr, nullptr, nullptr, "", 1, 0},
};

// form_of() uses a quantity's value as its row number, so row i must hold the quantity with value
// i. A row missing or out of place stops the build.
constexpr bool every_quantity_has_its_form()
{
    for (std::size_t i = 0; i < std::size(quantity_forms); ++i)
        if (static_cast<std::size_t>(quantity_forms[i].quantity) != i)
            return false;
    // Catches rows missing at the end, which the loop cannot see.
    return std::size(quantity_forms) == static_cast<std::size_t>(Quantity::count_);
}
static_assert(every_quantity_has_its_form(), "quantity_forms needs one row per Quantity, in its order");

// A signal's quantity, by the first part of its name that a row holds: the
// names are the unit's own and say what they measure. Order matters: times
// and status codes before the temperatures and voltages whose words they
// share ("温度积分时间" is a time, "ATS-S1电压状态" a code).
struct QuantityRule {
    const char* name_part;
    Quantity quantity;
};

// A longer keyword must stand before a shorter one it contains. With "压差" ahead of "滤网压差", a
// filter's difference would be shown in bar instead of Pa; with "功率" ahead of "有功功率", kW would
// become W. "累计" before "时间" makes an accumulated time a counter of hours.
constexpr QuantityRule quantity_rules[] = {
    {"累计", Quantity::hours},
    {"时间", Quantity::none},
    {"版本", Quantity::code},
    {"状态", Quantity::code},
    {"故障信息", Quantity::code},
    {"工作模式", Quantity::code},
    {"地址", Quantity::code},
    {"过热度", Quantity::superheat},
    {"过冷度", Quantity::superheat},
    {"环温", Quantity::ambient_temperature},
    {"湿度修正", Quantity::humidity_band},  // an offset, not a humidity
    {"湿度比例带", Quantity::humidity_band},
    {"比例带", Quantity::temperature_difference},
    {"带宽", Quantity::temperature_difference},
    {"温差", Quantity::temperature_difference},
    {"温度", Quantity::temperature},
    {"湿度", Quantity::humidity},
    {"压力", Quantity::pressure},
    {"滤网压差", Quantity::air_pressure},
    {"风压", Quantity::air_pressure},
    {"压差", Quantity::pressure_difference},
    {"电流", Quantity::current},
    {"电压", Quantity::voltage},
    {"转速", Quantity::speed},
    {"风速", Quantity::speed},
    {"有功功率", Quantity::power_kw},
    {"功率", Quantity::power},
    {"电能", Quantity::energy},
    {"频率", Quantity::frequency},
    {"百分比", Quantity::percent},
};

struct GroupTitle {
    Group group;
    const char* title;
};

constexpr GroupTitle group_titles[] = {
    {Group::climate, "Temperatures and humidity"},
    {Group::setpoints, "Set-points"},
    {Group::running, "Running states and hours"},
    {Group::compressors, "Compressors"},
    {Group::fans, "Fans"},
    {Group::other, "Other readings"},
};

struct SpaceName {
    Space space;
    const char* name;
};

constexpr SpaceName space_names[] = {
    {Space::coil, "coil"},
    {Space::discrete_input, "discrete_input"},
    {Space::holding_register, "holding_register"},
    {Space::input_register, "input_register"},
};

const char* space_name(Space space)
{
    const auto found = std::find_if(std::begin(space_names), std::end(space_names),
                                    [&](const SpaceName& row) { return row.space == space; });
    return found == std::end(space_names) ? "space" : found->name;
}

// The decimals a divisor gives: 10 one, 100 two, 2 one (halves).
int decimals_of(float divisor)
{
    int decimals = 0;
    // Counts the powers of ten below the divisor: 100 passes at 1 and 10, which gives two, and 25
    // gives two as well. A divisor of 1 or less gives none, and the count stops at 6.
    for (double scale = 1; scale < divisor && decimals < 6; scale *= 10)
        ++decimals;
    return decimals;
}

// Compares bytes, so the driver's names and the keywords here must be in the same encoding.
bool holds(const std::string& name, const char* part) { return name.find(part) != std::string::npos; }

// The first test that fits decides. A holding register is a set-point whatever its name says, and
// a temperature whose name holds "压缩机" is listed with the compressors, not under climate.
Group group_of(const SignalRow& row, Quantity quantity)
{
    if (row.space == Space::holding_register)
        return Group::setpoints;
    if (holds(row.key, "压缩机") || holds(row.key, "压机"))
        return Group::compressors;
    if (holds(row.key, "风机"))
        return Group::fans;
    if (quantity == Quantity::temperature || quantity == Quantity::temperature_difference ||
        quantity == Quantity::humidity || quantity == Quantity::humidity_band)
        return Group::climate;
    // Enumerations come here with Quantity::none, so one in an input register, with no compressor
    // or fan in its name, ends under other.
    if (quantity == Quantity::hours || row.space == Space::coil || row.space == Space::discrete_input)
        return Group::running;
    return Group::other;
}

}  // namespace

const QuantityForm& form_of(Quantity quantity)
{
    const auto row = static_cast<std::size_t>(quantity);
    // A value beyond the table, count_ included, gets the row of Quantity::none, so the reference
    // is valid for any argument.
    return quantity_forms[row < std::size(quantity_forms) ? row : 0];
}

double rounded(double value, int decimals)
{
    const double scale = std::pow(10.0, std::abs(decimals));
    if (!std::isfinite(value))
        return value;
    // 23.456 to 1 decimal goes through 234.56 and 235 to 23.5; 1234 to -2 goes through 12.34 and
    // 12 to 1200. Dividing by a whole power of ten gives the double nearest to the decimal, which
    // multiplying by 0.1 would not always do.
    return decimals >= 0 ? std::round(value * scale) / scale : std::round(value / scale) * scale;
}

// Searches by the id the constructor builds, so the two spellings must stay alike. Registers
// rendered as alarms are not in the catalog and give nullptr. The pointer stays good, as the
// catalog does not change once built.
const CatalogSignal* holding_signal(unsigned address)
{
    static const std::string wanted_prefix = "holding_register_";
    for (const CatalogSignal& signal : SignalCatalog::instance().signals())
        if (signal.id == wanted_prefix + std::to_string(address))
            return &signal;
    return nullptr;
}

const char* group_title(Group group)
{
    const auto found = std::find_if(std::begin(group_titles), std::end(group_titles),
                                    [&](const GroupTitle& row) { return row.group == group; });
    return found == std::end(group_titles) ? "Other readings" : found->title;
}

Quantity quantity_named(const std::string& name)
{
    for (const QuantityRule& rule : quantity_rules)
        if (holds(name, rule.name_part))
            return rule.quantity;
    return Quantity::none;
}

const SignalCatalog& SignalCatalog::instance()
{
    // The language makes a local static once even when several threads come here first together.
    static const SignalCatalog catalog;
    return catalog;
}

SignalCatalog::SignalCatalog()
{
    for (std::size_t i = 0; i < signal_row_count; ++i) {
        const SignalRow& row = signal_rows[i];
        // Alarm points are listed one by one from alarm_points below, not as signals.
        if (row.rendering == Rendering::alarms)
            continue;
        const bool numeric = row.rendering != Rendering::enumeration;
        // An enumeration is shown as text, so it gets no quantity even if its name holds a
        // keyword.
        const Quantity quantity = numeric ? quantity_named(row.key) : Quantity::none;
        std::vector<std::string> options(row.texts.texts, row.texts.texts + row.texts.count);
        if (!numeric)
            options.push_back(snapshot_member::invalid_code);
        const bool scaled = row.rendering == Rendering::quotient || row.rendering == Rendering::pair;
        // The divisor sets the decimals only for the renderings that divide. An enumeration's
        // highest writable code comes from its texts, not from options, which also holds
        // invalid_code: three texts give four options and a writable_max of 2.
        signals_.push_back({row.key, std::string(space_name(row.space)) + "_" + std::to_string(row.address),
                            quantity, group_of(row, quantity), numeric, row.rendering == Rendering::flag,
                            scaled ? decimals_of(row.divisor) : 0, std::move(options),
                            numeric ? 65535u : static_cast<unsigned>(row.texts.count - 1)});
    }
    for (std::size_t i = 0; i < alarm_point_count; ++i) {
        // Numbers start at 1: the point at index 11 is alarm 12, "alarm_12".
        const int number = static_cast<int>(i + 1);
        alarms_.push_back({alarm_points[i].name, number, "alarm_" + std::to_string(number)});
    }
}
