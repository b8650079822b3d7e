// The ids, quantities and groups the northbound outlets give the unit's
// signals and alarm points.
#include "tools/tundrel-host/outlets/signal_catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>
#include <set>

namespace {

// One set collects the ids of signals and alarm points together, so an id used by both kinds fails
// just as one used twice among the signals does.
TEST(signal_catalog, ids_are_unique_lower_case_ascii_and_name_where_the_value_lies)
{
    const SignalCatalog& catalog = SignalCatalog::instance();
    // These totals pin the size of the map: 262 signals, 243 of them numeric, leave 19 that are
    // not. Adding or dropping a catalog entry means changing the totals here too.
    EXPECT_EQ(catalog.signals().size(), 262u);
    EXPECT_EQ(catalog.alarms().size(), 166u);
    EXPECT_EQ(std::count_if(catalog.signals().begin(), catalog.signals().end(),
                            [](const CatalogSignal& signal) { return signal.numeric; }),
              243);
    std::set<std::string> ids;
    // insert().second is false for an id already in the set, which is how a duplicate shows up.
    // The character test admits a to z, 0 to 9 and the underscore, so a capital, a hyphen or any
    // byte of a Chinese character fails it.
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
    const auto named = [&](const std::string& name) {
        return *std::find_if(catalog.signals().begin(), catalog.signals().end(),
                             [&](const CatalogSignal& signal) { return signal.name == name; });
    };
    EXPECT_EQ(named("回风温度当前值").id, "input_register_7");
    EXPECT_EQ(named("回风温度设定目标值").id, "holding_register_8");
    EXPECT_EQ(named("电表A相电流").id, "input_register_189");  // a pair: its high word
    // Alarm ids count from 1 while the vector counts from 0, so index 1 holds alarm_2.
    EXPECT_EQ(catalog.alarms()[1].name, "火警故障");
    EXPECT_EQ(catalog.alarms()[1].id, "alarm_2");
}

// Many names hold words of several quantities, so the order of the rules decides. 1号变频压机IPM功率模块温度
// says both 功率 and 温度 and must come out as a temperature. 累计运行时间 is a running total in hours, but
// 最小运行时间 is a setting and has no quantity.
TEST(signal_catalog, quantity_is_the_first_rule_the_name_holds)
{
    struct Case {
        const char* name;
        Quantity quantity;
    };
    const Case cases[] = {
        {"回风温度当前值", Quantity::temperature},
        {"送回风温差值", Quantity::temperature_difference},
        {"温度积分时间", Quantity::none},  // a time, though it says 温度
        {"温度比例带", Quantity::temperature_difference},
        {"模式切换带宽温度设定值", Quantity::temperature_difference},
        {"湿度比例带", Quantity::humidity_band},
        {"回风湿度设定目标值", Quantity::humidity},
        {"湿度积分时间", Quantity::none},
        {"1号压缩机吸气压力", Quantity::pressure},
        {"1号氟泵电流有效值", Quantity::current},
        {"ATS-S1UAB线电压", Quantity::voltage},
        {"ATS-S1电压状态", Quantity::code},  // a status code, though it says 电压
        {"1号变频压机故障状态1", Quantity::code},
        {"1#扩展板软件版本", Quantity::code},
        {"1号压缩机吸气过热度A", Quantity::superheat},
        {"外机过冷度1", Quantity::superheat},
        {"压机最低运行环温设定值", Quantity::ambient_temperature},
        {"送风湿度修正值", Quantity::humidity_band},  // an offset, not a humidity
        {"滤网压差值", Quantity::air_pressure},
        {"1#氟泵进出口压差", Quantity::pressure_difference},
        {"1#内风机功率", Quantity::power},
        {"总有功功率", Quantity::power_kw},
        {"当前组合有功总电能", Quantity::energy},
        {"1号氟泵运行频率", Quantity::frequency},
        {"1号变频压机IPM功率模块温度", Quantity::temperature},
        {"风机运行累计时间", Quantity::hours},
        {"1号外风机累计运行时间", Quantity::hours},
        {"设置压机最小运行时间", Quantity::none},
        {"EC风机正常额定转速", Quantity::speed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quantity_named(c.name), c.quantity) << c.name;
}

// Metric names are promised stable: a quantity keeps the suffix its series
// was first published with.
TEST(signal_catalog, every_quantity_keeps_its_metric_suffix)
{
    // The scale belongs to the unit in the suffix: at 3600, 2 hours become 7200 under _seconds,
    // and at 0.01, 45 percent becomes 0.45 under _ratio. Changing one without the other would
    // publish wrong numbers under a familiar name.
    struct Case {
        Quantity quantity;
        const char* suffix;
        double scale;
    };
    const Case cases[] = {
        {Quantity::none, "", 1},
        {Quantity::temperature, "_celsius", 1},
        {Quantity::temperature_difference, "_celsius", 1},
        {Quantity::humidity, "_ratio", 0.01},
        {Quantity::humidity_band, "_ratio", 0.01},
        {Quantity::pressure, "_pascals", 100000},
        {Quantity::current, "_amperes", 1},
        {Quantity::voltage, "_volts", 1},
        {Quantity::hours, "_seconds", 3600},
        {Quantity::speed, "", 1},
        {Quantity::energy, "", 1},
        {Quantity::superheat, "", 1},
        {Quantity::ambient_temperature, "", 1},
        {Quantity::code, "", 1},
    };
    for (const Case& c : cases) {
        const QuantityForm& form = form_of(c.quantity);
        // Shows that the form found is the quantity's own and not a neighbour's whose suffix and
        // scale happen to match, as those of speed and energy do.
        EXPECT_EQ(form.quantity, c.quantity);
        // Compares the characters, not the pointers. A quantity without a suffix must give an
        // empty string, since a null pointer does not equal "" here.
        EXPECT_STREQ(form.metric_suffix, c.suffix);
        EXPECT_EQ(form.metric_scale, c.scale);
        // A missing suffix does not mean a missing unit: speed, energy and superheat have an empty
        // suffix and still need a unit.
        EXPECT_EQ(form.unit == nullptr, c.quantity == Quantity::none || c.quantity == Quantity::code);
    }
}

TEST(signal_catalog, values_round_to_the_precision_of_the_map)
{
    struct Case {
        double value;
        // Digits kept after the point. A negative count rounds to the left of it: -4 keeps whole
        // ten thousands, so 2450000.0000000005 becomes 245 times 10000.
        int decimals;
        const char* shortest;
    };
    const Case cases[] = {
        {24.299999237060547, 1, "24.3"},
        {1.2300000190734863, 2, "1.23"},
        {0.55299999999999994, 3, "0.553"},
        {2450000.0000000005, -4, "2450000"},
        {7, 0, "7"},
    };
    for (const Case& c : cases) {
        char text[32];
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // double, so a result even one bit away from 24.3 would print a long tail of digits. It
        // writes no terminating zero, hence the end pointer.
        const auto end = std::to_chars(text, text + sizeof text, rounded(c.value, c.decimals)).ptr;
        EXPECT_EQ(std::string(text, end), c.shortest) << c.value;
    }
    const auto signal = [](const std::string& name) {
        const auto& signals = SignalCatalog::instance().signals();
        return *std::find_if(signals.begin(), signals.end(),
                             [&](const CatalogSignal& signal) { return signal.name == name; });
    };
    EXPECT_EQ(signal("回风温度当前值").decimals, 1);
    EXPECT_EQ(signal("主板软件版本").decimals, 2);
    EXPECT_EQ(signal("风机运行累计时间").decimals, 1);  // halves of an hour
    EXPECT_EQ(signal("电表A相电压").decimals, 4);
    // The vectors are compared in order, so the same options in another sequence fail.
    EXPECT_EQ(signal("开关机").options, (std::vector<std::string>{"关机", "开机", "无效值"}));
}

TEST(signal_catalog, groups_put_set_points_machines_and_readings_apart)
{
    const auto group_of = [](const std::string& name) {
        const auto& signals = SignalCatalog::instance().signals();
        return std::find_if(signals.begin(), signals.end(),
                            [&](const CatalogSignal& signal) { return signal.name == name; })
            ->group;
    };
    // This name and the next are both temperatures, yet one is a reading and the other a
    // set-point, so the quantity alone cannot decide the group.
    EXPECT_EQ(group_of("回风温度当前值"), Group::climate);
    EXPECT_EQ(group_of("回风温度设定目标值"), Group::setpoints);
    EXPECT_EQ(group_of("1号压缩机吸气压力"), Group::compressors);
    EXPECT_EQ(group_of("阵列风机1反馈转速"), Group::fans);
    EXPECT_EQ(group_of("加湿累计运行时间"), Group::running);
    EXPECT_EQ(group_of("开关机"), Group::running);
    EXPECT_STREQ(group_title(Group::climate), "Temperatures and humidity");
}

}  // namespace
