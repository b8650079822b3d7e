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

TEST(signal_catalog, ids_are_unique_lower_case_ascii_and_name_where_the_value_lies)
{
    const SignalCatalog& catalog = SignalCatalog::instance();
    EXPECT_EQ(catalog.signals().size(), 262u);
    EXPECT_EQ(catalog.alarms().size(), 166u);
    EXPECT_EQ(std::count_if(catalog.signals().begin(), catalog.signals().end(),
                            [](const CatalogSignal& signal) { return signal.numeric; }),
              243);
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
    const auto named = [&](const std::string& name) {
        return *std::find_if(catalog.signals().begin(), catalog.signals().end(),
                             [&](const CatalogSignal& signal) { return signal.name == name; });
    };
    EXPECT_EQ(named("回风温度当前值").id, "input_register_7");
    EXPECT_EQ(named("回风温度设定目标值").id, "holding_register_8");
    EXPECT_EQ(named("电表A相电流").id, "input_register_189");  // a pair: its high word
    EXPECT_EQ(catalog.alarms()[1].name, "火警故障");
    EXPECT_EQ(catalog.alarms()[1].id, "alarm_2");
}

// What the outlets show for a signal follows from its name alone: the first
// word of it the catalog knows decides, so a time or a status code is not
// taken for the temperature or voltage its name also mentions. Metric
// suffixes and scales are promised stable: a series keeps the name it was
// first published with.
TEST(signal_catalog, a_signal_s_name_decides_its_unit_classes_and_metric_suffix)
{
    struct Case {
        const char* name;
        const char* unit;  // nullptr: none
        const char* device_class;
        const char* state_class;
        const char* metric_suffix;
        double metric_scale;
    };
    const Case cases[] = {
        {"回风温度当前值", "°C", "temperature", "measurement", "_celsius", 1},
        {"1号变频压机IPM功率模块温度", "°C", "temperature", "measurement", "_celsius", 1},
        {"送回风温差值", "K", nullptr, "measurement", "_celsius", 1},
        {"温度比例带", "K", nullptr, "measurement", "_celsius", 1},
        {"模式切换带宽温度设定值", "K", nullptr, "measurement", "_celsius", 1},
        {"温度积分时间", nullptr, nullptr, "measurement", "", 1},  // a time, though it says 温度
        {"湿度积分时间", nullptr, nullptr, "measurement", "", 1},
        {"设置压机最小运行时间", nullptr, nullptr, "measurement", "", 1},
        {"回风湿度设定目标值", "%", "humidity", "measurement", "_ratio", 0.01},
        {"湿度比例带", "%", nullptr, "measurement", "_ratio", 0.01},
        {"送风湿度修正值", "%", nullptr, "measurement", "_ratio", 0.01},  // an offset, not a humidity
        {"1号压缩机吸气压力", "bar", "pressure", "measurement", "_pascals", 100000},
        {"1#氟泵进出口压差", "bar", "pressure", "measurement", "", 1},
        {"滤网压差值", "Pa", "pressure", "measurement", "", 1},
        {"1号氟泵电流有效值", "A", "current", "measurement", "_amperes", 1},
        {"ATS-S1UAB线电压", "V", "voltage", "measurement", "_volts", 1},
        {"ATS-S1电压状态", nullptr, nullptr, nullptr, "", 1},  // a status code, though it says 电压
        {"1号变频压机故障状态1", nullptr, nullptr, nullptr, "", 1},
        {"1#扩展板软件版本", nullptr, nullptr, nullptr, "", 1},
        {"风机运行累计时间", "h", "duration", "total_increasing", "_seconds", 3600},
        {"1号外风机累计运行时间", "h", "duration", "total_increasing", "_seconds", 3600},
        {"当前组合有功总电能", "kWh", "energy", "total_increasing", "", 1},
        {"1#内风机功率", "W", "power", "measurement", "", 1},
        {"总有功功率", "kW", "power", "measurement", "", 1},
        {"1号氟泵运行频率", "Hz", "frequency", "measurement", "", 1},
        {"EC风机正常额定转速", "rpm", nullptr, "measurement", "", 1},
        {"1号压缩机吸气过热度A", "K", nullptr, "measurement", "", 1},
        {"外机过冷度1", "K", nullptr, "measurement", "", 1},
        {"压机最低运行环温设定值", "°C", "temperature", "measurement", "", 1},
    };
    const std::vector<CatalogSignal>& signals = SignalCatalog::instance().signals();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto signal = std::find_if(signals.begin(), signals.end(),
                                         [&](const CatalogSignal& s) { return s.name == c.name; });
        ASSERT_NE(signal, signals.end());
        const QuantityForm& form = form_of(signal->quantity);
        EXPECT_STREQ(form.unit, c.unit);
        EXPECT_STREQ(form.device_class, c.device_class);
        EXPECT_STREQ(form.state_class, c.state_class);
        EXPECT_STREQ(form.metric_suffix, c.metric_suffix);
        EXPECT_EQ(form.metric_scale, c.metric_scale);
    }
}

TEST(signal_catalog, values_round_to_the_precision_of_the_map)
{
    struct Case {
        double value;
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
    EXPECT_EQ(group_of("回风温度当前值"), Group::climate);
    EXPECT_EQ(group_of("回风温度设定目标值"), Group::setpoints);
    EXPECT_EQ(group_of("1号压缩机吸气压力"), Group::compressors);
    EXPECT_EQ(group_of("阵列风机1反馈转速"), Group::fans);
    EXPECT_EQ(group_of("加湿累计运行时间"), Group::running);
    EXPECT_EQ(group_of("开关机"), Group::running);
    EXPECT_STREQ(group_title(Group::climate), "Temperatures and humidity");
}

}  // namespace
