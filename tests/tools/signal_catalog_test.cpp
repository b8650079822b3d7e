// The ids, quantities and groups the northbound outlets give the unit's
// signals and alarm points.
#include "tools/tundrel-host/outlets/signal_catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

// Pins the catalog's size and the form of its ids, so that a renamed or renumbered entry shows up
// here. Of the 262 signals 243 are numeric, which leaves 19 that are not.
TEST(signal_catalog, ids_are_unique_lower_case_ascii_and_name_where_the_value_lies)
{
    const SignalCatalog& catalog = SignalCatalog::instance();
    EXPECT_EQ(catalog.signals().size(), 262u);
    EXPECT_EQ(catalog.alarms().size(), 166u);
    EXPECT_EQ(std::count_if(catalog.signals().begin(), catalog.signals().end(),
                            [](const CatalogSignal& signal) { return signal.numeric; }),
              243);
    // One set for signals and alarms together: an id may not occur twice even across the two
    // lists.
    std::set<std::string> ids;
    const auto check = [&](const std::string& id) {
        EXPECT_TRUE(ids.insert(id).second) << id;
        EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        })) << id;
    };
    for (const CatalogSignal& signal : catalog.signals())
        check(signal.id);
    for (const CatalogAlarm& alarm : catalog.alarms())
        check(alarm.id);

    EXPECT_EQ(catalog.signals().front().id, "coil_1");
    // The result of the search is used unchecked, so the name must be in the catalog.
    const auto named = [&](const std::string& name) {
        return *std::find_if(catalog.signals().begin(), catalog.signals().end(),
                             [&](const CatalogSignal& signal) { return signal.name == name; });
    };
    EXPECT_EQ(named("回风温度当前值").id, "input_register_7");
    EXPECT_EQ(named("回风温度设定目标值").id, "holding_register_8");
    EXPECT_EQ(named("电表A相电流").id, "input_register_189");  // a pair: its high word
    // Alarm ids count from 1 and the list from 0, so index 1 holds alarm_2.
    EXPECT_EQ(catalog.alarms()[1].name, "火警故障");
    EXPECT_EQ(catalog.alarms()[1].id, "alarm_2");
}

TEST(signal_catalog, quantity_is_the_first_keyword_of_the_name)
{
    struct Case {
        const char* name;
        Quantity quantity;
    };
    // The order of the keywords decides. 温度积分时间 contains both 温度 and 时间 and has no quantity, while
    // 温度比例带 is a temperature. 时间 alone does not make hours either: the accumulated times (累计) do,
    // the minimum running time does not.
    const Case cases[] = {
        {"回风温度当前值", Quantity::temperature},
        {"送回风温差值", Quantity::temperature},
        {"温度积分时间", Quantity::none},  // a time, though it says 温度
        {"温度比例带", Quantity::temperature},
        {"回风湿度设定目标值", Quantity::humidity},
        {"湿度积分时间", Quantity::none},
        {"1号压缩机吸气压力", Quantity::pressure},
        {"1号氟泵电流有效值", Quantity::current},
        {"ATS-S1UAB线电压", Quantity::voltage},
        {"风机运行累计时间", Quantity::hours},
        {"1号外风机累计运行时间", Quantity::hours},
        {"设置压机最小运行时间", Quantity::none},
        {"EC风机正常额定转速", Quantity::none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quantity_named(c.name), c.quantity) << c.name;
}

TEST(signal_catalog, every_quantity_has_a_form_in_base_units)
{
    struct Case {
        Quantity quantity;
        const char* suffix;
        double scale;
    };
    // The scale turns a reading into the unit of the suffix: 50 percent humidity becomes a ratio
    // of 0.5, a pressure of 2 becomes 200000 pascals and 3 hours become 10800 seconds.
    const Case cases[] = {
        {Quantity::none, "", 1},
        {Quantity::temperature, "_celsius", 1},
        {Quantity::humidity, "_ratio", 0.01},
        {Quantity::pressure, "_pascals", 100000},
        {Quantity::current, "_amperes", 1},
        {Quantity::voltage, "_volts", 1},
        {Quantity::hours, "_seconds", 3600},
    };
    for (const Case& c : cases) {
        const QuantityForm& form = form_of(c.quantity);
        EXPECT_EQ(form.quantity, c.quantity);
        EXPECT_STREQ(form.metric_suffix, c.suffix);
        EXPECT_EQ(form.metric_scale, c.scale);
        // The unit is null for Quantity::none and only there, so code that prints it has to allow
        // for that.
        EXPECT_EQ(form.unit == nullptr, c.quantity == Quantity::none);
    }
}

// The set point and the current value of 回风温度 share a quantity but not a group, and a compressor's
// pressure goes with its machine. As with the lookup by name above, group_of needs names the
// catalog holds.
TEST(signal_catalog, groups_put_set_points_machines_and_readings_apart)
{
    const auto group_of = [](const std::string& name) {
        const auto& signals = SignalCatalog::instance().signals();
        return std::find_if(signals.begin(), signals.end(),
                            [&](const CatalogSignal& signal) { return signal.name == name; })
            ->group;
    };
    EXPECT_EQ(group_of("回风温度当前值"), Group::climate);
    EXPECT_EQ(group_of("回风温度设定目标值"), Group::setpoints);
    EXPECT_EQ(group_of("1号压缩机吸气压力"), Group::compressors);
    EXPECT_EQ(group_of("阵列风机1反馈转速"), Group::fans);
    EXPECT_EQ(group_of("加湿累计运行时间"), Group::running);
    EXPECT_EQ(group_of("开关机"), Group::running);
    EXPECT_STREQ(group_title(Group::climate), "Temperatures and humidity");
}

}  // namespace
