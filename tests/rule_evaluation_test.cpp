/*
 * Completes rounds on devices whose snapshot and rule tables the tests fill by hand, and compares
 * the host calls that come out, for modes 1, 3 and 5. complete_round() clears the recorded calls
 * before it runs RoundDone(), so args_of() afterwards speaks of the latest round alone. What a
 * rule remembers, such as a last reported value or a tripped limit, stays on the device between
 * rounds; cases that need a fresh start put a new object in device. The RuleTexts tests need no
 * device and call the comparison and text-copy helpers directly.
 */
#include "device_fixture.h"
#include "framework/kept_text.h"

#include <json/writer.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace {

// A device whose snapshot is what the test puts there: its render does nothing.
class PresetSnapshotTundrel : public Tundrel {
public:
    void GenJsonData() override {}
};

// Builds the argument list expected of one host call. Json::Value equality takes the type into
// account, so a real has to be written 20.0 and an integer 1: args({20}) would not match a call
// that passed 20.0.
Json::Value args(std::initializer_list<Json::Value> items)
{
    // The explicit array type makes an empty list come out as [] rather than null.
    Json::Value list(Json::arrayValue);
    for (const Json::Value& item : items)
        list.append(item);
    return list;
}

// The mode 1 tests mostly leave b_mode_ as a new device starts with it; tests of the other modes
// must set it before their first round, and again after replacing device.
class RuleEvaluation : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        device = std::make_unique<PresetSnapshotTundrel>();
    }

    // Completes a round on the preset snapshot; returns the log lines.
    std::vector<std::string> complete_round()
    {
        // Clearing has to come before RoundDone(), or calls of earlier rounds would be counted
        // with this one's.
        hostrt::clear_calls(*device);
        // GoogleTest allows one stdout capture at a time, so each start needs its
        // GetCapturedStdout() before the next round begins.
        testing::internal::CaptureStdout();
        device->RoundDone();
        std::istringstream out(testing::internal::GetCapturedStdout());
        std::vector<std::string> lines;
        for (std::string line; std::getline(out, line);)
            lines.push_back(line);
        return lines;
    }

    std::vector<Json::Value> args_of(const std::string& name) const
    {
        std::vector<Json::Value> out;
        for (const hostrt::Call& call : calls_named(name))
            out.push_back(call.args);
        return out;
    }

    // A round of one mode-3 rule on signal S (20 in the snapshot): alarm id
    // A1, code text "c;", name "S", level 2, active above 10.
    void first_comparison_round()
    {
        device->b_mode_ = 3;
        device->alarm_id_map["S_1"] = "A1,upper";
        device->alarm_codes_map.edit()["A1"] = "c;";
        device->alarm_signal_map.edit()["A1"] = "S";
        device->alarm_levels["A1"] = 2;
        device->alarm_thresholds["A1"] = 10;
        complete_round();
        // ASSERT_EQ compiles only in a function that returns void. A failure leaves this helper,
        // and the test that called it goes on.
        ASSERT_EQ(args_of("CheckThresholdBool"),
                  std::vector<Json::Value>{args({2, "A1", "A1", "S", "c;20.0", true, 1})});
    }
};

// ---- mode 1 --------------------------------------------------------------

TEST_F(RuleEvaluation, mode_1_checks_under_the_derived_id_and_reports_changes_under_the_signal_id)
{
    // Analog values are checked under an id derived from the signal id: the fourth character
    // becomes 6 and the ninth becomes 1, so 1113567829 turns into 1116567819. Change reports keep
    // the signal id itself.
    device->analog_rule_map["回风温度当前值"] = {"1113567829", "回风温度"};
    SMDVDevice::BAOSetting shared;
    shared.abs_enabled = true;
    shared.abs_band = 2;
    device->ao_settings["1116567819"] = shared;

    struct Step {
        double value;
        bool reported;
    };
    // The first round finds no setting under the signal id and copies the shared one, with band 2
    // and last value 0. 5 is above 0 + 2 and is reported; 6.5 lies between 3 and 7 and is not; 7.5
    // is above 7 and is. If later rounds still read the shared entry, its band of 100 would hold
    // 7.5 back.
    const Step steps[] = {{5, true}, {6.5, false}, {7.5, true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.value);
        device->snapshot["回风温度当前值"] = step.value;
        complete_round();
        EXPECT_EQ(args_of("CheckThreshold"),
                  std::vector<Json::Value>{args({"1116567819", "回风温度", step.value, 1})});
        EXPECT_EQ(args_of("CheckAOReport"),
                  step.reported ? std::vector<Json::Value>{args({"1113567829", step.value})}
                                : std::vector<Json::Value>{});
        // The signal id has its own copy: the shared entry no longer reaches it.
        device->ao_settings["1116567819"].abs_band = 100;
        device->ao_settings["1116567819"].last_value = 0;
    }
    const SMDVDevice::BAOSetting& own = device->ao_settings.at("1113567829");
    EXPECT_EQ(own.last_value, 7.5f);
    EXPECT_EQ(own.last_time, static_cast<std::uint32_t>(test_clock::epoch()));
}

// Deriving the id touches the ninth character, so nine bytes are the least that work: 111356782
// gives 111656781, while 11135678 is passed over. Integers and booleans are checked as reals, 3 as
// 3.0 and true as 1.0; text, arrays and nulls bring no check.
TEST_F(RuleEvaluation, mode_1_skips_short_ids_and_values_that_are_not_numbers)
{
    struct Case {
        const char* label;
        const char* signal_id;
        Json::Value value;  // absent when null is not set explicitly
        bool present;
        const char* derived;  // nullptr when nothing is checked
        double checked;
    };
    const Case cases[] = {
        {"real", "1113567829", 21.5, true, "1116567819", 21.5},
        {"nine bytes", "111356782", 4.0, true, "111656781", 4.0},
        {"boolean", "1113567829", true, true, "1116567819", 1.0},
        {"integer", "1113567829", 3, true, "1116567819", 3.0},
        {"eight bytes", "11135678", 5.0, true, nullptr, 0},
        {"text", "1113567829", "正常", true, nullptr, 0},
        {"array", "1113567829", Json::Value(Json::arrayValue), true, nullptr, 0},
        {"null", "1113567829", Json::Value(), true, nullptr, 0},
        {"missing", "1113567829", Json::Value(), false, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        device = std::make_unique<PresetSnapshotTundrel>();
        device->analog_rule_map["送风温度当前值"] = {c.signal_id, "送风温度"};
        // An unrelated signal keeps the snapshot from being empty, so the "missing" case is about
        // one absent member. "null" differs from it in that the member is there and holds null.
        device->snapshot["其他"] = 1.0;
        if (c.present)
            device->snapshot["送风温度当前值"] = c.value;
        complete_round();
        const std::vector<Json::Value> checked = args_of("CheckThreshold");
        if (c.derived)
            EXPECT_EQ(checked, std::vector<Json::Value>{args({c.derived, "送风温度", c.checked, 1})});
        else
            EXPECT_TRUE(checked.empty());
        // The round runs to its end.
        EXPECT_EQ(calls_named("SaveDeviceHistory").size(), 1u);
        EXPECT_EQ(calls_named("DoBatchCheckThreshold").size(), 1u);
    }
}

TEST_F(RuleEvaluation, mode_1_lookup_leaves_a_missing_signal_as_null_member)
{
    device->analog_rule_map["送风温度当前值"] = {"1113567829", "送风温度"};
    complete_round();
    // isMember() has to be asked before the next line: operator[] on a non-const Json::Value adds
    // the member it does not find, which would make this check pass by itself.
    EXPECT_TRUE(device->snapshot.isMember("送风温度当前值"));
    EXPECT_TRUE(device->snapshot["送风温度当前值"].isNull());
}

// Both bands and the period are open at their edge: only a value or time beyond it reports. Band 2
// around 10 leaves 8 and 12 quiet and reports 7.5 and 12.5; 10 percent around 100 does the same
// with 90 and 110. A report stores the new value and time, and a quiet call must change neither.
TEST_F(RuleEvaluation, analog_change_report_tests_bands_and_period_exactly)
{
    const std::int64_t now = test_clock::epoch();
    struct Case {
        const char* label;
        SMDVDevice::BAOSetting setting;
        std::int64_t elapsed;  // seconds since last_time
        float value;
        bool reported;
    };
    auto absolute = [](float band, float last) {
        SMDVDevice::BAOSetting s;
        s.abs_enabled = true;
        s.abs_band = band;
        s.last_value = last;
        return s;
    };
    auto percentage = [](float band, float last) {
        SMDVDevice::BAOSetting s;
        s.pct_enabled = true;
        s.pct_band = band;
        s.last_value = last;
        return s;
    };
    // The limit is in minutes but is held to the second: 15 minutes are 900 s, so 900 is quiet and
    // 901 reports. Counting whole minutes would miss 901, and would lose the half minute of the 30
    // s and 31 s cases. The cases pass the last value again, so that nothing but time can cause
    // the report.
    auto period = [](float minutes, float last) {
        SMDVDevice::BAOSetting s;
        s.period_enabled = true;
        s.period_minutes = minutes;
        s.last_value = last;
        return s;
    };
    const Case cases[] = {
        {"abs at upper edge", absolute(2, 10), 0, 12, false},
        {"abs above", absolute(2, 10), 0, 12.5f, true},
        {"abs at lower edge", absolute(2, 10), 0, 8, false},
        {"abs below", absolute(2, 10), 0, 7.5f, true},
        {"pct exactly 110", percentage(10, 100), 0, 110, false},
        {"pct 110.5", percentage(10, 100), 0, 110.5f, true},
        {"pct exactly 90", percentage(10, 100), 0, 90, false},
        {"pct 89.5", percentage(10, 100), 0, 89.5f, true},
        {"period 900 s of 15 min", period(15, 4), 900, 4, false},
        {"period 901 s of 15 min", period(15, 4), 901, 4, true},
        {"period 1000 s of 15 min", period(15, 4), 1000, 4, true},
        {"period 30 s of half a minute", period(0.5f, 4), 30, 4, false},
        {"period 31 s of half a minute", period(0.5f, 4), 31, 4, true},
        {"nothing enabled", SMDVDevice::BAOSetting{}, 100000, 1e6f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        device = std::make_unique<PresetSnapshotTundrel>();
        SMDVDevice::BAOSetting setting = c.setting;
        // The expected times hold because the test clock stands still: the call must see the same
        // now that elapsed is subtracted from here.
        setting.last_time = static_cast<std::uint32_t>(now - c.elapsed);
        device->ao_settings["S"] = setting;
        // The method takes the derived id, the signal id and the value, while the recorded host
        // call of the same name carries only the signal id and the value.
        EXPECT_EQ(device->CheckAOReport("D", "S", c.value), c.reported ? 1 : 0);
        const SMDVDevice::BAOSetting& after = device->ao_settings.at("S");
        EXPECT_EQ(after.last_value, c.reported ? c.value : setting.last_value);
        EXPECT_EQ(after.last_time, c.reported ? static_cast<std::uint32_t>(now) : setting.last_time);
        EXPECT_EQ(args_of("CheckAOReport"),
                  c.reported ? std::vector<Json::Value>{args({"S", static_cast<double>(c.value)})}
                             : std::vector<Json::Value>{});
    }
}

TEST_F(RuleEvaluation, analog_change_report_prefers_the_signal_s_own_setting)
{
    // With no setting under either id the answer is 0, and the lookup must not leave an entry
    // behind.
    EXPECT_EQ(device->CheckAOReport("D", "S", 5), 0);
    EXPECT_TRUE(device->ao_settings.empty());

    SMDVDevice::BAOSetting never;
    SMDVDevice::BAOSetting always;
    always.abs_enabled = true;
    // With band -1 the edges cross: around the last value 0, a value reports when it is above -1
    // or below 1, which holds for every number.
    always.abs_band = -1;
    device->ao_settings["S"] = never;
    device->ao_settings["D"] = always;
    // S has an entry of its own, so D's is not consulted even though S's enables nothing. T has
    // none, takes a copy of D's and reports; that copy is the third entry counted below.
    EXPECT_EQ(device->CheckAOReport("D", "S", 5), 0);
    EXPECT_EQ(device->CheckAOReport("D", "T", 5), 1);
    EXPECT_EQ(device->ao_settings.size(), 3u);
}

// ---- mode 3 --------------------------------------------------------------

TEST_F(RuleEvaluation, mode_3_compares_by_json_type_and_value)
{
    device->b_mode_ = 3;
    device->snapshot["回风温度当前值"] = 26.5;
    device->snapshot["送风温度当前值"] = 18.0;
    device->snapshot["运行状态"] = "运行";
    device->alarm_codes_map.edit()["A1"] = "N1;B1;5;";
    device->alarm_signal_map.edit()["A1"] = "回风温度当前值";

    struct Case {
        const char* key;
        const char* value;
        int level;
        float threshold;
        std::optional<bool> active;  // nothing when no report is made
        const char* detail;
    };
    // The part of a key before "_" names the signal, and the value holds the alarm id and the
    // comparison. Values of different JSON types are ordered by type: null comes below any number,
    // so A4 is active even against -1000, and text comes above any number, so A7 is active against
    // 1e6. A false comparison is still reported, as inactive; level 0 (A8) or an unknown
    // comparison (A9) brings no report at all.
    const Case cases[] = {
        {"回风温度当前值_high", "A1,upper", 2, 25, true, "N1;B1;5;26.5"},
        {"回风温度当前值_low", "A2,lower", 2, 25, false, "26.5"},
        {"回风温度当前值_eq", "A3,equal", 1, 26.5f, true, "26.5"},
        {"缺失信号", "A4,lower", 2, -1000, true, "null"},
        {"运行状态_ne", "A5,notequal", 3, 0, true, "\"\\u8fd0\\u884c\""},
        {"运行状态_eq", "A6,equal", 3, 0, false, "\"\\u8fd0\\u884c\""},
        {"运行状态_up", "A7,upper", 3, 1e6f, true, "\"\\u8fd0\\u884c\""},
        {"送风温度当前值", "A8,upper", 0, 27.3f, std::nullopt, ""},
        {"送风温度当前值_odd", "A9,above", 3, 0, std::nullopt, ""},
    };
    // A round walks alarm_id_map in key order, not in the order of the cases, so the expected
    // calls are sorted by the same keys. Only A1 has a name and a code text; for the other ids the
    // name is empty and the detail is the bare value.
    std::map<std::string, Json::Value> expected;
    for (const Case& c : cases) {
        device->alarm_id_map[c.key] = c.value;
        const std::string id = rule_files::split_first(c.value, ',').first;
        device->alarm_levels[id] = c.level;
        device->alarm_thresholds[id] = c.threshold;
        if (c.active)
            expected[c.key] = args({c.level, id, id, id == "A1" ? "回风温度当前值" : "", c.detail,
                                    *c.active, 1});
    }
    // Added after the loop so that A10 has neither level nor threshold: both count as 0, which
    // gives a log line but no report.
    device->alarm_id_map["送风温度当前值_new"] = "A10,upper";

    const std::vector<std::string> log = complete_round();
    std::vector<Json::Value> in_key_order;
    for (const auto& entry : expected)
        in_key_order.push_back(entry.second);
    EXPECT_EQ(args_of("CheckThresholdBool"), in_key_order);

    const auto logged = [&log](const std::string& line) {
        return std::find(log.begin(), log.end(), line) != log.end();
    };
    EXPECT_TRUE(logged("dataName:回风温度当前值 alarmId:A1 alarmComp:upper level:2 realvalue:26.5 vs 25"));
    EXPECT_TRUE(logged("dataName:送风温度当前值 alarmId:A8 alarmComp:upper level:0 realvalue:18.0 vs 27.3"));
    EXPECT_TRUE(logged("dataName:缺失信号 alarmId:A4 alarmComp:lower level:2 realvalue:null vs -1000"));
    EXPECT_TRUE(logged("dataName:送风温度当前值 alarmId:A10 alarmComp:upper level:0 realvalue:18.0 vs 0"));
    // Every rule is logged, reported or not, A9 with its unknown comparison included: the nine
    // cases and A10 make ten lines.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.rfind("dataName:", 0) == 0; }),
              static_cast<long>(std::size(cases)) + 1);
    // Lookups add what they miss: a null member and zero host entries.
    EXPECT_TRUE(device->snapshot.isMember("缺失信号"));
    // Asked after isMember(), since this operator[] would itself add the missing member.
    EXPECT_TRUE(device->snapshot["缺失信号"].isNull());
    EXPECT_EQ(device->alarm_levels.count("A10"), 1u);
    EXPECT_EQ(device->alarm_thresholds.count("A10"), 1u);
}

// Rounds read the host's tables anew each time, and the device's tables as
// they are: what either changes between rounds, in place or by an entry
// more, shows in the next round.
TEST_F(RuleEvaluation, rules_follow_tables_changed_between_rounds)
{
    device->snapshot["S"] = 20.0;
    device->snapshot["T"] = 40.0;

    SCOPED_TRACE("mode 3");
    first_comparison_round();
    // The host's level and threshold; a code text changed in place; a rule
    // more, whose id the host's tables lack.
    device->alarm_levels["A1"] = 3;
    device->alarm_thresholds["A1"] = 30;
    device->alarm_codes_map.edit()["A1"] = "d;";
    device->alarm_id_map["T_1"] = "B1,upper";
    // The bare operator[] is enough to create the entry. Level 0 keeps B1 from being reported, yet
    // the round still looks up its threshold, and so adds it to the other table.
    device->alarm_levels["B1"];  // one table has it, with level 0
    complete_round();
    EXPECT_EQ(args_of("CheckThresholdBool"),
              std::vector<Json::Value>{args({3, "A1", "A1", "S", "d;20.0", false, 1})});
    EXPECT_EQ(device->alarm_thresholds.count("B1"), 1u);
    // A rule's value changed in place, and a name added for its new id.
    device->alarm_id_map["T_1"] = "B2,lower";
    device->alarm_levels["B2"] = 1;
    device->alarm_thresholds["B2"] = 50;
    device->alarm_signal_map.edit()["B2"] = "T";
    complete_round();
    EXPECT_EQ(args_of("CheckThresholdBool"),
              (std::vector<Json::Value>{args({3, "A1", "A1", "S", "d;20.0", false, 1}),
                                        args({1, "B2", "B2", "T", "40.0", true, 1})}));

    SCOPED_TRACE("mode 1");
    device->b_mode_ = 1;
    device->analog_rule_map["S"] = {"1113567829", "s"};
    complete_round();
    EXPECT_EQ(args_of("CheckThreshold"), std::vector<Json::Value>{args({"1116567819", "s", 20.0, 1})});
    // A signal id changed in place: checked under the id derived from it.
    device->analog_rule_map["S"].first = "2223567829";
    complete_round();
    EXPECT_EQ(args_of("CheckThreshold"), std::vector<Json::Value>{args({"2226567819", "s", 20.0, 1})});
    // Ids changed in place out of the order they were read in: each still
    // finds its own setting, and only that.
    device->analog_rule_map["T"] = {"3333567829", "t"};
    SMDVDevice::BAOSetting reporting;
    reporting.abs_enabled = true;
    reporting.abs_band = 1;
    complete_round();
    // Until now S's id sorted before T's (2223567829, 3333567829); from here it sorts after it
    // (4443567829, 1113567829). A setting matched by its old position would go to the wrong
    // signal.
    device->analog_rule_map["S"].first = "4443567829";
    device->analog_rule_map["T"].first = "1113567829";
    device->ao_settings["4443567829"] = reporting;
    device->ao_settings["1113567829"] = reporting;
    // T stands at 40, within 1 of this last value, so it stays quiet; S is at 20 against a last
    // value of 0 and reports. Had the two settings been swapped, T would report and S would too,
    // or the stored values would be wrong.
    device->ao_settings["1113567829"].last_value = 40;
    complete_round();
    EXPECT_EQ(args_of("CheckAOReport"), std::vector<Json::Value>{args({"4443567829", 20.0})});
    EXPECT_EQ(device->ao_settings.at("4443567829").last_value, 20.0f);
}

// A name or code text replaced by an entry of its own leaves its table's
// size as it was; the next round still reads the table as it is now, never
// the entry freed.
TEST_F(RuleEvaluation, mode_3_follows_texts_replaced_without_changing_a_table_s_size)
{
    using Texts = std::map<std::string, std::string>;
    struct Case {
        const char* what;
        Texts& (*table)(Tundrel&);
        const char* key;    // the entry put in place of A1's
        const char* value;
        const char* name;   // the report's then
        const char* detail;
    };
    const auto names = [](Tundrel& d) -> Texts& { return d.alarm_signal_map.edit(); };
    const auto codes = [](Tundrel& d) -> Texts& { return d.alarm_codes_map.edit(); };
    // Each case removes A1's entry and puts one back, so the table holds one text before and
    // after. Under A1 the new text must show; under A0 nothing is left for A1, so its name turns
    // empty or its detail drops to the bare 20.0.
    const Case cases[] = {
        {"a name, same id", names, "A1", "回风温度当前值", "回风温度当前值", "c;20.0"},
        {"a name, other id", names, "A0", "S", "", "c;20.0"},
        {"a code, same id", codes, "A1", "a code text longer than any kept;",
         "S", "a code text longer than any kept;20.0"},
        {"a code, other id", codes, "A0", "c;", "S", "20.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device = std::make_unique<PresetSnapshotTundrel>();
        device->snapshot["S"] = 20.0;
        first_comparison_round();
        Texts& table = c.table(*device);
        table.erase("A1");
        table[c.key] = c.value;
        complete_round();
        EXPECT_EQ(args_of("CheckThresholdBool"),
                  std::vector<Json::Value>{args({2, "A1", "A1", c.name, c.detail, true, 1})});
    }
}

// ---- mode 5 --------------------------------------------------------------

TEST_F(RuleEvaluation, mode_5_limits_trip_at_the_threshold_and_clear_at_the_recover_value)
{
    struct Case {
        const char* label;
        bool upper;
        float threshold;
        float recover;
        std::vector<int> values;
        std::vector<bool> active;
        std::vector<const char*> messages;
    };
    // A limit trips on reaching its threshold and holds until the recover value is reached. For
    // the upper rule 29 is inactive on the way up, 30 trips, 29 on the way down is still active,
    // and 28 clears. The message quotes the threshold even while the value is already back inside
    // it, and is empty when inactive.
    const Case cases[] = {
        {"upper", true, 30, 28, {29, 30, 29, 28, 27}, {false, true, true, false, false},
         {"", "当前值30高于阈值:30", "当前值29高于阈值:30", "", ""}},
        {"lower", false, 10, 12, {10, 11, 12}, {true, true, false},
         {"当前值10低于阈值:10", "当前值11低于阈值:10", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // One device serves all values of a case, since the tripped state has to carry over from
        // round to round; a new one per case keeps the upper rule's state out of the lower rule's.
        device = std::make_unique<PresetSnapshotTundrel>();
        device->b_mode_ = 5;
        (c.upper ? device->up_threshold_map : device->low_threshold_map)["回风温度当前值"] =
            threshold_rule{"X001", c.threshold, c.recover, false, 2};
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            SCOPED_TRACE(c.values[i]);
            device->snapshot["回风温度当前值"] = static_cast<double>(c.values[i]);
            complete_round();
            // The snapshot holds 30.0 but the report says "30": this mode writes whole reals
            // without a decimal part, where mode 3 writes "20.0".
            EXPECT_EQ(args_of("CheckThresholdBool"),
                      std::vector<Json::Value>{args({2, "回风温度当前值", "X001",
                                                     std::to_string(c.values[i]), c.messages[i],
                                                     static_cast<bool>(c.active[i]), 1})});
        }
    }
}

// Calls come map by map, up2 before low before low2, and the signal names are chosen to run the
// other way, so sorting by name would fail. Text is not read as a number even when it looks like
// one ("31"), and a boolean does not count as numeric here, unlike in mode 1.
TEST_F(RuleEvaluation, mode_5_reports_numeric_signals_only_in_map_order)
{
    device->b_mode_ = 5;
    device->up_threshold_map["a_text"] = {"T001", 1, 0, false, 1};
    device->up_threshold_map["b_bool"] = {"B001", 1, 0, false, 1};
    device->up_threshold_map["c_null"] = {"N001", 1, 0, false, 1};
    device->up_threshold_map["d_missing"] = {"M001", 1, 0, false, 1};
    device->low2_threshold_map["e_integer"] = {"I004", 40, 41, false, 4};
    device->low_threshold_map["f_real"] = {"R003", 0.5f, 1, false, 3};
    device->up2_threshold_map["g_real"] = {"G002", 31.5f, 30, false, 2};
    device->snapshot["a_text"] = "31";
    device->snapshot["b_bool"] = true;
    device->snapshot["c_null"] = Json::Value();
    device->snapshot["e_integer"] = 31;
    // Widened to double, 0.1f is 0.10000000149..., which the report cuts to nine significant
    // digits: 0.100000001.
    device->snapshot["f_real"] = static_cast<double>(0.1f);
    device->snapshot["g_real"] = 31.5;

    complete_round();
    EXPECT_EQ(args_of("CheckThresholdBool"),
              (std::vector<Json::Value>{
                  args({2, "g_real", "G002", "31.5", "当前值31.5高于阈值:31.5", true, 1}),
                  args({3, "f_real", "R003", "0.100000001", "当前值0.100000001低于阈值:0.5", true, 1}),
                  args({4, "e_integer", "I004", "31", "当前值31低于阈值:40", true, 1}),
              }));
    // Unlike the lookups of modes 1 and 3, this one leaves no null member for a missing signal.
    EXPECT_FALSE(device->snapshot.isMember("d_missing"));
}

// ---- texts in logs and reports -------------------------------------------

// Reals are compared without the library, so every kind of value against
// every kind of limit must still come out as the library orders them.
TEST(RuleTexts, comparisons_order_values_as_the_json_library_does)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Json::Value values[] = {26.5, -0.0, 0.0, nan, std::numeric_limits<double>::infinity(),
                                  Json::Value(3), Json::Value(Json::UInt(3)), "x", true,
                                  Json::Value()};
    const float limits[] = {25, 26.5f, 0, -0.0f, std::numeric_limits<float>::quiet_NaN(), 3};
    for (const Json::Value& value : values)
        for (float limit : limits) {
            SCOPED_TRACE(value.toStyledString() + " vs " + std::to_string(limit));
            // The bound is a real, so the library finds the integer 3 unequal to the limit 3 and
            // orders it below, by type. NaN is unequal to every real and neither above nor below
            // one; -0.0 equals 0.0.
            const Json::Value bound(static_cast<double>(limit));
            EXPECT_EQ(rule_checks::compare("upper", value, limit), value > bound);
            EXPECT_EQ(rule_checks::compare("lower", value, limit), value < bound);
            EXPECT_EQ(rule_checks::compare("equal", value, limit), value == bound);
            EXPECT_EQ(rule_checks::compare("notequal", value, limit), value != bound);
        }
}

// Over texts of every length against the room kept has, and over parts of
// kept itself.
TEST(RuleTexts, a_copy_over_a_kept_text_gives_the_text)
{
    const std::string long_text(100, 'x');
    // The starting texts give kept different amounts of room: 21 bytes of UTF-8 for the
    // seven-character name fit the 42-byte start, while 100 bytes have to grow any of them.
    for (const char* start : {"", "short", "回风温度当前值回风温度当前值"})
        for (const std::string& text : {std::string(), std::string("ab"), long_text,
                                        std::string("回风温度当前值")}) {
            std::string kept = start;
            copy_over(kept, text);
            EXPECT_EQ(kept, text);
        }
    std::string kept = "0123456789abcdefghij";
    // The source lies inside the text being overwritten, so its bytes must survive until they are
    // moved. Here the tail moves to the front; the next call shortens the text to its own start,
    // and the last copies it onto itself.
    copy_over(kept, std::string_view(kept).substr(5));
    EXPECT_EQ(kept, "56789abcdefghij");
    copy_over(kept, std::string_view(kept).substr(0, 4));
    EXPECT_EQ(kept, "5678");
    copy_over(kept, kept);
    EXPECT_EQ(kept, "5678");
}

// ---- all modes -----------------------------------------------------------

// Whether another thread finds the mutex held.
bool held(std::mutex& mutex)
{
    bool locked = false;
    // The question needs a second thread: calling try_lock() on a std::mutex the calling thread
    // already owns is undefined. join() makes the answer complete before it is read.
    std::thread([&] {
        if (mutex.try_lock())
            mutex.unlock();
        else
            locked = true;
    }).join();
    return locked;
}

// Notes during its own render whether the data mutex is held. The note starts as true, so a round
// that never renders fails the test as well.
class LockProbeTundrel : public Tundrel {
public:
    void GenJsonData() override { render_held = held(data_mutex); }
    bool render_held = true;
};

TEST_F(RuleEvaluation, rules_report_and_render_without_the_data_mutex)
{
    for (int mode : {1, 3, 5}) {
        SCOPED_TRACE(mode);
        auto probe = std::make_unique<LockProbeTundrel>();
        probe->b_mode_ = mode;
        probe->snapshot["S"] = 40.0;
        probe->analog_rule_map["S"] = {"1113567829", "s"};
        probe->ao_settings["1113567829"].abs_enabled = true;
        probe->alarm_id_map["S_x"] = "A,upper";
        probe->alarm_levels["A"] = 1;
        probe->up_threshold_map["S"] = {"X001", 30, 28, false, 1};
        // In mode 1 the alarm point report comes first, outside the lock.
        probe->alarm_id_map["火警故障"] = "0100002";
        std::vector<std::pair<std::string, bool>> seen;
        LockProbeTundrel& target = *probe;
        // The listener runs inside each host call, so it sees the lock as it stands at that
        // moment; asking after RoundDone() would tell nothing.
        hostrt::set_listener(*probe, [&](const hostrt::Call& call) {
            if (call.name.rfind("Check", 0) == 0)
                seen.emplace_back(call.name, held(target.data_mutex));
        });
        probe->RoundDone();
        EXPECT_FALSE(probe->render_held);
        using Seen = std::vector<std::pair<std::string, bool>>;
        const Seen expected = mode == 1 ? Seen{{"CheckThresholdBool", false},
                                               {"CheckThreshold", false},
                                               {"CheckAOReport", false}}
                                        : Seen{{"CheckThresholdBool", false}};
        EXPECT_EQ(seen, expected);
        // The listener refers to seen, which is destroyed before probe, so it is taken off while
        // both still exist.
        hostrt::set_listener(*probe, nullptr);
    }
}

TEST_F(RuleEvaluation, rules_read_the_signals_the_round_rendered)
{
    // A plain Tundrel renders for real here. Input 235 becomes 23.5 in the snapshot, and the check
    // can see that value only if the rules run after the render of the same round.
    device = std::make_unique<Tundrel>();
    device->analog_rule_map["回风温度当前值"] = {"0101001001", "回风温度"};
    UnitImage unit;
    unit.set_input(7, 235);
    run_round(unit);
    EXPECT_EQ(args_of("CheckThreshold"),
              std::vector<Json::Value>{args({"0106001011", "回风温度", 23.5, 1})});
}

}  // namespace
