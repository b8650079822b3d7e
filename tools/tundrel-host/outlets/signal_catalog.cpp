#include "outlets/signal_catalog.h"

#include "driver/alarm_points.h"
#include "driver/signal_table.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr QuantityForm quantity_forms[] = {
    {Quantity::none, nullptr, nullptr, "", 1},
    {Quantity::temperature, "temperature", "°C", "_celsius", 1},
    {Quantity::humidity, "humidity", "%", "_ratio", 0.01},
    {Quantity::pressure, "pressure", "bar", "_pascals", 100000},
    {Quantity::current, "current", "A", "_amperes", 1},
    {Quantity::voltage, "voltage", "V", "_volts", 1},
    {Quantity::hours, "duration", "h", "_seconds", 3600},
};

// First match wins: run-time counters and other times before the
// temperatures whose names they share ("温度积分时间" is a time).
struct Keyword {
    const char* text;
    Quantity quantity;
};

constexpr Keyword keywords[] = {
    {"累计", Quantity::hours},
    {"时间", Quantity::none},
    {"温度", Quantity::temperature},
    {"温差", Quantity::temperature},
    {"湿度", Quantity::humidity},
    {"压力", Quantity::pressure},
    {"电流", Quantity::current},
    {"电压", Quantity::voltage},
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
    return std::find_if(std::begin(space_names), std::end(space_names),
                        [&](const SpaceName& row) { return row.space == space; })
        ->name;
}

bool holds(const std::string& name, const char* part) { return name.find(part) != std::string::npos; }

Group group_of(const SignalRow& row, Quantity quantity)
{
    if (row.space == Space::holding_register)
        return Group::setpoints;
    if (holds(row.key, "压缩机") || holds(row.key, "压机"))
        return Group::compressors;
    if (holds(row.key, "风机"))
        return Group::fans;
    if (quantity == Quantity::temperature || quantity == Quantity::humidity)
        return Group::climate;
    if (quantity == Quantity::hours || row.space == Space::coil || row.space == Space::discrete_input)
        return Group::running;
    return Group::other;
}

}  // namespace

const QuantityForm& form_of(Quantity quantity)
{
    return *std::find_if(std::begin(quantity_forms), std::end(quantity_forms),
                         [&](const QuantityForm& form) { return form.quantity == quantity; });
}

const char* group_title(Group group)
{
    return std::find_if(std::begin(group_titles), std::end(group_titles),
                        [&](const GroupTitle& row) { return row.group == group; })
        ->title;
}

Quantity quantity_named(const std::string& name)
{
    for (const Keyword& keyword : keywords)
        if (holds(name, keyword.text))
            return keyword.quantity;
    return Quantity::none;
}

const SignalCatalog& SignalCatalog::instance()
{
    static const SignalCatalog catalog;
    return catalog;
}

SignalCatalog::SignalCatalog()
{
    for (std::size_t i = 0; i < signal_row_count; ++i) {
        const SignalRow& row = signal_rows[i];
        if (row.rendering == Rendering::alarms)
            continue;
        const bool numeric = row.rendering != Rendering::enumeration;
        const Quantity quantity = numeric ? quantity_named(row.key) : Quantity::none;
        signals_.push_back({row.key, std::string(space_name(row.space)) + "_" + std::to_string(row.address),
                            quantity, group_of(row, quantity), numeric});
    }
    for (std::size_t i = 0; i < alarm_point_count; ++i) {
        const int number = static_cast<int>(i + 1);
        alarms_.push_back({alarm_points[i].name, number, "alarm_" + std::to_string(number)});
    }
}
