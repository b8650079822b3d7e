/*
 * Calls device->InitSetting with JSON settings and checks what it leaves behind: the result, the
 * printed log and the tables on the device. Settings::init runs the call and packs these into an
 * InitOutcome, so that an exception becomes a value to compare. Rule files are written through a
 * ScratchDir and found by InitSetting under ./ini. The mode read from appSetting.b_mode decides
 * the directory searched, the sections stored and the shape of the threshold data. State on the
 * device outlasts a call, so several case tables build a new device for each row, while the reload
 * tests call init repeatedly on one device.
 */
#include "device_fixture.h"
#include "scratch_dir.h"

#include <optional>

namespace {

struct InitOutcome {
    // What the call printed to stdout, one entry per line, including the lines printed before an
    // exception.
    std::vector<std::string> log;
    std::optional<std::string> error;  // what() of an exception that left InitSetting
    // Stays 0 when an exception left the call, so check error before trusting this number.
    int result = 0;
};

// Fixture with a device whose id is 7. The id shows up in log lines such as "AI 7" and in the
// candidate file names 7.yaml and 7.ini.
class Settings : public DeviceTest {
protected:
    void SetUp() override
    {
        // The base fixture finishes its preparation before device is touched.
        DeviceTest::SetUp();
        // A test that replaces device has to set the id again, because the new object does not
        // carry the 7 over.
        device->data_id_ = 7;
    }

    // Runs InitSetting with stdout captured and turns a std::exception into text, so a test can
    // still look at the log and the tables a failed call left.
    InitOutcome init(const std::string& settings_json)
    {
        // Parsed before the capture starts, so a mistake in the test's own JSON is not mistaken
        // for an InitSetting error and leaves no capture open.
        const Json::Value settings = parse_json(settings_json);
        InitOutcome outcome;
        testing::internal::CaptureStdout();
        // The catch lets the capture end on both paths. GoogleTest allows one stdout capture at a
        // time, so one left open would break the next init.
        try {
            outcome.result = device->InitSetting(settings);
        } catch (const std::exception& e) {
            outcome.error = e.what();
        }
        outcome.log = lines_of(testing::internal::GetCapturedStdout());
        return outcome;
    }

    // A file written here as ini/7.yaml is the one InitSetting logs as ./ini/7.yaml. Tables whose
    // rows need different files open a ScratchDir of their own for each row.
    ScratchDir dir;
};

// Keeps the order of the log, which the search tests rely on. A line shorter than the prefix is
// compared whole and does not match.
std::vector<std::string> lines_starting(const std::vector<std::string>& log, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& line : log)
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
    return out;
}

// Matches whole lines only: "parse ini/yaml filename:" is found just when nothing follows the
// colon, which is how the tests recognise an empty file name.
bool contains(const std::vector<std::string>& log, const std::string& line)
{
    return std::find(log.begin(), log.end(), line) != log.end();
}

// The search order, with the scheme directory left open.
std::vector<std::string> candidate_lines(const std::string& scheme)
{
    // The top directory comes before the scheme directory, the id before the model name, and yaml
    // before ini. The @ marks the place of the scheme.
    const std::string order[] = {
        "./ini/7.yaml", "./ini/7.ini", "./ini/tundrel.yaml", "./ini/tundrel.ini",
        "./ini/@/7.yaml", "./ini/@/7.ini", "./ini/@/tundrel.yaml", "./ini/@/tundrel.ini",
    };
    std::vector<std::string> lines;
    // Each name is a copy, since the replacement below changes it.
    for (std::string name : order) {
        const std::size_t at = name.find('@');
        // The first four names have no @ and stay as they are. With scheme "vendaro" the fifth
        // becomes "./ini/vendaro/7.yaml".
        if (at != std::string::npos)
            name.replace(at, 1, scheme);
        lines.push_back("test ini/yaml:" + name);
    }
    return lines;
}

using AnalogRules = std::map<std::string, std::pair<std::string, std::string>>;
using Texts = std::map<std::string, std::string>;

// The leading whole number of the text counts: 3.7 gives 3 and " 5 rules" gives 5, while "abc" and
// true have no leading digits and give 0. With b_mode missing or null, or appSetting not an
// object, the mode stays 1.
TEST_F(Settings, rule_mode_is_read_from_the_text_form_of_b_mode)
{
    struct Case {
        const char* settings;
        int mode;
        // Whether an "InitSetting 7 b_mode_:" line is expected; it appears just for the rows that
        // supply a value.
        bool logged;
    };
    const Case cases[] = {
        {R"({})", 1, false},
        {R"({"appSetting": {}})", 1, false},
        {R"({"appSetting": {"b_mode": null}})", 1, false},
        {R"({"appSetting": "b_mode"})", 1, false},
        {R"({"appSetting": {"b_mode": 3}})", 3, true},
        {R"({"appSetting": {"b_mode": "3"}})", 3, true},
        {R"({"appSetting": {"b_mode": 3.7}})", 3, true},
        {R"({"appSetting": {"b_mode": " 5 rules"}})", 5, true},
        {R"({"appSetting": {"b_mode": "-1"}})", -1, true},
        {R"({"appSetting": {"b_mode": "abc"}})", 0, true},
        {R"({"appSetting": {"b_mode": true}})", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        // With the previous row's device, its mode could pass for the result of this one.
        device = std::make_unique<Tundrel>();
        device->data_id_ = 7;
        const InitOutcome outcome = init(c.settings);
        EXPECT_EQ(device->b_mode_, c.mode);
        // Comparing the whole filtered list also proves that the line is absent where none is
        // expected, and printed once where it is.
        EXPECT_EQ(lines_starting(outcome.log, "InitSetting "),
                  c.logged ? std::vector<std::string>{"InitSetting 7 b_mode_:" + std::to_string(c.mode)}
                           : std::vector<std::string>{});
    }
}

// Mode 2 searches vendaro and mode 3 karvex; the default and modes 5 and 9 search ostrilo. The
// rows share one device, so the row without b_mode stands first, while the default still holds.
TEST_F(Settings, search_without_a_file_tries_eight_candidates_in_the_scheme_directory)
{
    struct Case {
        const char* settings;
        const char* scheme;
    };
    const Case cases[] = {
        {R"({})", "ostrilo"},
        {R"({"appSetting": {"b_mode": 2}})", "vendaro"},
        {R"({"appSetting": {"b_mode": "3"}})", "karvex"},
        {R"({"appSetting": {"b_mode": 5}})", "ostrilo"},
        {R"({"appSetting": {"b_mode": 9}})", "ostrilo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        const InitOutcome outcome = init(c.settings);
        // Finding no rule file is logged but is not an error.
        ASSERT_FALSE(outcome.error);
        const std::vector<std::string> tried = lines_starting(outcome.log, "test ini/yaml:");
        EXPECT_EQ(tried, candidate_lines(c.scheme));
        // Anchors on the last attempt, so that after[1] and after[2] are the lines that directly
        // follow the search.
        const auto after = std::find(outcome.log.begin(), outcome.log.end(), tried.back());
        // Guards the two indexed reads below: the anchor and two more lines must be there.
        ASSERT_GE(outcome.log.end() - after, 3);
        EXPECT_EQ(after[1], "data_id:7 model:tundrel b ini not found");
        EXPECT_EQ(after[2], "parse ini/yaml filename:");
        // "AI 7" heads the printout of the analog table, which is skipped when there is no file to
        // load.
        EXPECT_FALSE(contains(outcome.log, "AI 7"));
    }
}

// The number tried includes the hit: ini/karvex/7.ini is sixth in the order, so mode 3 logs six
// attempts. In the last row the same file exists, but the default mode looks in ostrilo, so all
// eight fail.
TEST_F(Settings, search_takes_the_first_candidate_that_exists)
{
    struct Case {
        std::vector<const char*> files;
        const char* settings;
        const char* taken;  // empty when none is found
        std::size_t tried;
    };
    const Case cases[] = {
        {{"ini/7.yaml", "ini/7.ini"}, R"({})", "./ini/7.yaml", 1},
        {{"ini/tundrel.ini", "ini/ostrilo/7.yaml"}, R"({})", "./ini/tundrel.ini", 4},
        {{"ini/ostrilo/tundrel.yaml"}, R"({"appSetting": {"b_mode": 5}})", "./ini/ostrilo/tundrel.yaml", 7},
        {{"ini/vendaro/tundrel.ini"}, R"({"appSetting": {"b_mode": 2}})", "./ini/vendaro/tundrel.ini", 8},
        {{"ini/karvex/7.ini"}, R"({"appSetting": {"b_mode": 3}})", "./ini/karvex/7.ini", 6},
        {{"ini/karvex/7.ini"}, R"({})", "", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.files.front()) + " " + c.settings);
        // A file left by an earlier row could stand earlier in the search order and be taken
        // instead.
        ScratchDir row_dir;
        // The contents must load without an error in each mode used. For INI that takes an entry
        // in both sections, as an empty section counts as missing; for YAML an empty mapping will
        // do.
        for (const char* file : c.files)
            row_dir.write(file, std::string(file).find(".ini") != std::string::npos
                                    ? "[AI]\nS=1\n[ALARM]\nP=1\n"
                                    : "{}\n");
        device = std::make_unique<Tundrel>();
        device->data_id_ = 7;
        const InitOutcome outcome = init(c.settings);
        // The streamed message is evaluated only on failure, when error holds a value, so the
        // dereference is valid.
        ASSERT_FALSE(outcome.error) << *outcome.error;
        EXPECT_EQ(lines_starting(outcome.log, "test ini/yaml:").size(), c.tried);
        EXPECT_TRUE(contains(outcome.log, std::string("parse ini/yaml filename:") + c.taken));
        // Expects the "not found" line exactly when the row names no file.
        EXPECT_EQ(contains(outcome.log, "data_id:7 model:tundrel b ini not found"), *c.taken == '\0');
    }
}

// An AI value is split at its first comma: "0101001001,回风温度,主" gives the id 0101001001 and the
// name "回风温度,主". Without a comma the whole text serves as both. An ALARM value keeps just the part
// before the comma, and the section OTHER is ignored.
TEST_F(Settings, yaml_rule_file_in_mode_1_fills_tables_and_logs_each_step)
{
    dir.write("ini/7.yaml",
              "AI:\n"
              "  送风温度当前值: \"0103001001\"\n"
              "  回风温度当前值: \"0101001001,回风温度,主\"\n"
              "ALARM:\n"
              "  火警故障: \"0100002,fire alarm\"\n"
              "  电源相序故障: 0100003\n"
              "OTHER:\n"
              "  x: y\n");
    const InitOutcome outcome = init(R"({})");
    ASSERT_FALSE(outcome.error) << *outcome.error;
    // Alarms are logged while they are parsed, but the "first:" lines come afterwards from the
    // finished map, in key order: 回风温度当前值 is second in the file and printed first. The unquoted
    // 0100003 keeps its leading zero because it is read as text.
    const std::vector<std::string> expected_log = {
        "test ini/yaml:./ini/7.yaml",
        "parse ini/yaml filename:./ini/7.yaml",
        "before load",
        "after load",
        "before parse alarm",
        "parse alarm:火警故障 >> 0100002",
        "parse alarm:电源相序故障 >> 0100003",
        "after parse alarm",
        "AI 7",
        "first:回风温度当前值 second:0101001001 name:回风温度,主",
        "first:送风温度当前值 second:0103001001 name:0103001001",
    };
    // Compares the full log, so an added, missing or reordered line of output fails here.
    EXPECT_EQ(outcome.log, expected_log);
    EXPECT_EQ(device->analog_rule_map,
              (AnalogRules{{"回风温度当前值", {"0101001001", "回风温度,主"}},
                           {"送风温度当前值", {"0103001001", "0103001001"}}}));
    EXPECT_EQ(device->alarm_id_map, (Texts{{"火警故障", "0100002"}, {"电源相序故障", "0100003"}}));
}

// Mode 1 stores both sections and cuts the alarm text at the comma, "0100002,x" becoming
// "0100002". Mode 3 leaves the analog table empty and keeps the alarm text whole.
TEST_F(Settings, yaml_and_ini_forms_of_a_rule_file_fill_the_same_tables)
{
    const char* yaml =
        "AI:\n"
        "  回风温度当前值: \"0101001001,回风温度\"\n"
        "  送风温度当前值: 0103001001\n"
        "ALARM:\n"
        "  火警故障: \"0100002,x\"\n"
        "  回风温度当前值_high: \"A1,upper\"\n";
    // One entry has spaces around the equals sign and the others have none; both spellings must
    // give the same key and value.
    const char* ini =
        "[AI]\n"
        "回风温度当前值 = 0101001001,回风温度\n"
        "送风温度当前值=0103001001\n"
        "[ALARM]\n"
        "火警故障=0100002,x\n"
        "回风温度当前值_high=A1,upper\n";
    struct Case {
        const char* settings;
        AnalogRules analog;
        Texts alarms;
    };
    const Case cases[] = {
        {R"({})",
         {{"回风温度当前值", {"0101001001", "回风温度"}}, {"送风温度当前值", {"0103001001", "0103001001"}}},
         {{"火警故障", "0100002"}, {"回风温度当前值_high", "A1"}}},
        {R"({"appSetting": {"b_mode": 3}})",
         {},
         {{"火警故障", "0100002,x"}, {"回风温度当前值_high", "A1,upper"}}},
    };
    for (const Case& c : cases)
        for (const bool as_yaml : {true, false}) {
            SCOPED_TRACE(std::string(c.settings) + (as_yaml ? " yaml" : " ini"));
            ScratchDir row_dir;
            // Just one of the two forms is written, since the yaml candidate would win the search
            // if both were there.
            row_dir.write(as_yaml ? "ini/tundrel.yaml" : "ini/tundrel.ini", as_yaml ? yaml : ini);
            device = std::make_unique<Tundrel>();
            device->data_id_ = 7;
            const InitOutcome outcome = init(c.settings);
            ASSERT_FALSE(outcome.error) << *outcome.error;
            EXPECT_EQ(device->analog_rule_map, c.analog);
            EXPECT_EQ(device->alarm_id_map, c.alarms);
        }
}

// Rule tables are merged across calls: P1 survives from the first file, P2 changes from 2 to 20,
// and P3 is new. The threshold tables of mode 5 behave differently and are rebuilt.
TEST_F(Settings, a_later_call_adds_and_replaces_rule_entries_but_removes_none)
{
    dir.write("ini/7.ini", "[AI]\nS1=0101001001,a\n[ALARM]\nP1=1\nP2=2\n");
    ASSERT_FALSE(init(R"({})").error);
    dir.write("ini/7.ini", "[AI]\nS2=0101002001,b\n[ALARM]\nP2=20\nP3=3\n");
    const InitOutcome outcome = init(R"({})");
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(device->alarm_id_map, (Texts{{"P1", "1"}, {"P2", "20"}, {"P3", "3"}}));
    EXPECT_EQ(device->analog_rule_map,
              (AnalogRules{{"S1", {"0101001001", "a"}}, {"S2", {"0101002001", "b"}}}));
    // The printout covers the whole table, so S1 is listed although the second file no longer has
    // it.
    EXPECT_EQ(lines_starting(outcome.log, "first:"),
              (std::vector<std::string>{"first:S1 second:0101001001 name:a",
                                        "first:S2 second:0101002001 name:b"}));
}

// In mode 2 the file is still found and parsed, so a malformed one fails in this mode too, as the
// next test shows.
TEST_F(Settings, a_mode_without_sections_loads_the_rule_file_but_stores_nothing)
{
    dir.write("ini/7.yaml", "AI:\n  回风温度当前值: \"0101001001,x\"\nALARM:\n  火警故障: \"1\"\n");
    const InitOutcome outcome = init(R"({"appSetting": {"b_mode": 2}})");
    ASSERT_FALSE(outcome.error);
    // The step markers appear, but no "parse alarm:" or "first:" line, although each section has
    // an entry.
    EXPECT_EQ(outcome.log, (std::vector<std::string>{
                               "InitSetting 7 b_mode_:2",
                               "test ini/yaml:./ini/7.yaml",
                               "parse ini/yaml filename:./ini/7.yaml",
                               "before load",
                               "after load",
                               "before parse alarm",
                               "after parse alarm",
                               "AI 7",
                           }));
    EXPECT_TRUE(device->analog_rule_map.empty());
    EXPECT_TRUE(device->alarm_id_map.empty());
}

// Mode 1 reads AI before ALARM, so a file without ALARM fails after the AI entry is stored. Mode 3
// asks for ALARM without needing AI. A missing AI section is an error in INI form, but in the YAML
// row P1 is stored before the list under P2 fails.
TEST_F(Settings, rule_file_errors_leave_as_exceptions_before_the_host_base_runs)
{
    struct Case {
        const char* file;
        const char* text;
        int mode;
        const char* error;      // part of what()
        // Entries stored before the throw are not rolled back; this is their number over both
        // tables.
        std::size_t kept;       // rule entries stored before the error
    };
    const Case cases[] = {
        {"ini/7.ini", "[AI\nS=1\n", 1, "unmatched '['", 0},
        {"ini/7.ini", "[AI]\nS=1\nS=2\n[ALARM]\n", 1, "duplicate key name", 0},
        {"ini/7.ini", "[AI]\nS=1\n[ALARM]\nP=1\n[AI]\nT=2\n", 1, "duplicate section name", 0},
        // The INI reader drops a section without entries.
        {"ini/7.ini", "[AI]\n[ALARM]\nP=1\n", 1, "No such node (AI)", 0},
        {"ini/7.ini", "[ALARM]\nP=1\n", 1, "No such node (AI)", 0},
        {"ini/7.ini", "[AI]\nS=0101001001,x\n", 1, "No such node (ALARM)", 1},
        {"ini/7.ini", "[AI]\nS=1\n", 3, "No such node (ALARM)", 0},
        {"ini/7.ini", "[AI\n", 5, "unmatched '['", 0},
        {"ini/7.yaml", "AI: [unclosed\n", 2, "yaml-cpp", 0},
        {"ini/7.yaml", "ALARM:\n  P1: \"1\"\n  P2: [1, 2]\n", 1, "bad conversion", 1},
        {"ini/7.yaml", "AI:\n  S: {a: 1}\n", 1, "bad conversion", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in mode " + std::to_string(c.mode));
        ScratchDir row_dir;
        row_dir.write(c.file, c.text);
        device = std::make_unique<Tundrel>();
        device->data_id_ = 7;
        hostrt::set_init_result(*device, 42);
        // The settings carry an alarm level, so finding alarm_levels empty afterwards shows that
        // hostSetting was not reached.
        const InitOutcome outcome =
            init(R"({"appSetting": {"b_mode": )" + std::to_string(c.mode) +
                 R"(}, "hostSetting": {"alarm_levels": {"A": 2}}, "thresholdSetting": {}})");
        ASSERT_TRUE(outcome.error);
        EXPECT_NE(outcome.error->find(c.error), std::string::npos) << *outcome.error;
        EXPECT_EQ(device->analog_rule_map.size() + device->alarm_id_map.size(), c.kept);
        EXPECT_TRUE(device->alarm_levels.empty());
        // "here 1" is the first marker printed after the rule file stage.
        EXPECT_FALSE(contains(outcome.log, "here 1"));
    }
}

// The code text is NMAlarmID, ID and SignalNumber, each followed by a semicolon. A2 has just the
// ID "B", which gives ";B;;". JSON members are visited in key order, so A1 comes first although A2
// is written first.
TEST_F(Settings, mode_3_threshold_settings_give_code_texts_and_signal_names)
{
    // Set before the call because the log line for A1 reports them; A2 has neither and is printed
    // with 0 for both.
    device->alarm_levels["A1"] = 2;
    device->alarm_thresholds["A1"] = 27.3f;
    const InitOutcome outcome = init(R"({
        "appSetting": {"b_mode": 3},
        "thresholdSetting": {
            "A2": {"ID": "B", "NMAlarmID": null},
            "A1": {"SignalName": "回风温度当前值", "NMAlarmID": "N1", "ID": 101, "SignalNumber": "5"},
            "A3": "not an object"
        }})");
    ASSERT_FALSE(outcome.error);
    const std::vector<std::string> expected_tail = {
        "here 1",
        "here 2",
        "here A1",
        "karvex:A1:N1;101;5; level:2 value:27.3",
        "here A2",
        "7 NMAlarmID is missing",
        "7 SignalNumber is missing",
        "karvex:A2:;B;; level:0 value:0",
        "here A3",
    };
    // Without enough lines, the iterator below would start before the beginning of the log.
    ASSERT_GE(outcome.log.size(), expected_tail.size());
    EXPECT_EQ(std::vector<std::string>(outcome.log.end() - expected_tail.size(), outcome.log.end()),
              expected_tail);
    EXPECT_EQ(device->alarm_codes_map.get(), (Texts{{"A1", "N1;101;5;"}, {"A2", ";B;;"}}));
    EXPECT_EQ(device->alarm_signal_map.get(), (Texts{{"A1", "回风温度当前值"}}));
}

// Compares floats exactly. The expected values, such as 40.5 and 1.5, have an exact binary form,
// so reading them from text causes no rounding.
bool same_rule(const threshold_rule& a, const threshold_rule& b)
{
    return a.alarm_id == b.alarm_id && a.threshold == b.threshold && a.recover == b.recover &&
           a.active == b.active && a.level == b.level;
}

void expect_rules(const std::map<std::string, threshold_rule>& actual,
                  const std::map<std::string, threshold_rule>& expected)
{
    // Equal sizes, together with each expected key being found, leave no room for extra rules.
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& entry : expected) {
        SCOPED_TRACE(entry.first);
        const auto found = actual.find(entry.first);
        ASSERT_NE(found, actual.end());
        EXPECT_TRUE(same_rule(found->second, entry.second))
            << found->second.alarm_id << " " << found->second.threshold << " "
            << found->second.recover << " " << found->second.active << " " << found->second.level;
    }
}

// A group needs a value, a recover value and a level, as numbers or as text: the Low group of m2
// has an empty level and its Up group no recover value, so both are dropped. An entry without a
// usable ID or SignalName, or one that is not an object, is skipped. Rules are keyed by signal,
// and the alarm id is the ID plus a suffix per group, "X" giving "X001".
TEST_F(Settings, mode_5_threshold_settings_store_each_complete_group)
{
    const InitOutcome outcome = init(R"({
        "appSetting": {"b_mode": 5},
        "thresholdSetting": {
            "m1": {"ID": "X", "SignalName": "S", "UpValue": 30, "UpReconverValue": "28", "UpAlarmLevel": "2"},
            "m2": {"ID": "Y", "SignalName": "T",
                   "Up2Value": "40.5", "Up2ReconverValue": 38, "Up2AlarmLevel": 3,
                   "LowValue": "5", "LowReconverValue": "6", "LowAlarmLevel": "",
                   "Low2Value": "1.5", "Low2ReconverValue": "2", "Low2AlarmLevel": "1",
                   "UpValue": "50", "UpAlarmLevel": "1"},
            "m3": {"ID": "", "SignalName": "U", "UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": 1},
            "m4": {"SignalName": "U", "UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": 1},
            "m5": {"ID": "Z", "SignalName": null, "UpValue": 1, "UpReconverValue": 1, "UpAlarmLevel": 1},
            "m6": [1, 2]
        }})");
    ASSERT_FALSE(outcome.error);
    expect_rules(device->up_threshold_map, {{"S", {"X001", 30, 28, false, 2}}});
    expect_rules(device->up2_threshold_map, {{"T", {"Y002", 40.5f, 38, false, 3}}});
    expect_rules(device->low_threshold_map, {});
    expect_rules(device->low2_threshold_map, {{"T", {"Y004", 1.5f, 2, false, 1}}});
}

// Entries a and b both set the Up rule of signal S; b is read later and wins, giving W001. Each
// later call rebuilds the tables, so removed rules disappear.
TEST_F(Settings, mode_5_reload_keeps_only_the_configured_rules)
{
    ASSERT_FALSE(init(R"({"appSetting": {"b_mode": 5}, "thresholdSetting": {
        "a": {"ID": "V", "SignalName": "S", "UpValue": 30, "UpReconverValue": 28, "UpAlarmLevel": 2},
        "b": {"ID": "W", "SignalName": "S", "UpValue": 31, "UpReconverValue": 29, "UpAlarmLevel": 1},
        "c": {"ID": "X", "SignalName": "T", "LowValue": 1, "LowReconverValue": 2, "LowAlarmLevel": 1}
    }})").error);
    expect_rules(device->up_threshold_map, {{"S", {"W001", 31, 29, false, 1}}});
    // Marked active by hand to show that a reload starts the rule again as inactive.
    device->up_threshold_map["S"].active = true;
    ASSERT_FALSE(init(R"({"appSetting": {"b_mode": 5}, "thresholdSetting": {
        "a": {"ID": "V", "SignalName": "S", "UpValue": 30, "UpReconverValue": 28, "UpAlarmLevel": 2}
    }})").error);
    expect_rules(device->up_threshold_map, {{"S", {"V001", 30, 28, false, 2}}});
    expect_rules(device->low_threshold_map, {});
    // Even a call without thresholdSetting empties the tables.
    ASSERT_FALSE(init(R"({"appSetting": {"b_mode": 5}})").error);
    expect_rules(device->up_threshold_map, {});
}

// Values of an unfitting type are dropped, not converted: "3" and 1.5 are no alarm levels, while
// 4.0 is a whole number and counts as 4.
TEST_F(Settings, host_base_takes_its_tables_from_host_setting)
{
    // InitSetting must hand this number on as its own return value.
    hostrt::set_init_result(*device, 42);
    const InitOutcome outcome = init(R"({"hostSetting": {
        "alarm_levels": {"A1": 2, "A2": "3", "A3": 1.5, "A4": 4.0},
        "alarm_thresholds": {"A1": 27.5, "A2": 3, "A3": "x"},
        "ao_settings": {
            "0106001011": {"abs_enabled": true, "abs_band": 2, "pct_enabled": "yes", "pct_band": 10,
                           "period_enabled": true, "period_minutes": 15, "last_time": 1709626029,
                           "last_value": 3.5},
            "0106002011": {"last_time": -1, "abs_band": "2"},
            "bad": 5
        }}})");
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.result, 42);
    EXPECT_EQ(device->alarm_levels, (std::map<std::string, int>{{"A1", 2}, {"A4", 4}}));
    EXPECT_EQ(device->alarm_thresholds, (std::map<std::string, float>{{"A1", 27.5f}, {"A2", 3.f}}));
    // The entry "bad" is not an object and gets no row, which leaves two.
    ASSERT_EQ(device->ao_settings.size(), 2u);
    const SMDVDevice::BAOSetting& full = device->ao_settings.at("0106001011");
    EXPECT_TRUE(full.abs_enabled);
    EXPECT_EQ(full.abs_band, 2.f);
    EXPECT_FALSE(full.pct_enabled);
    EXPECT_EQ(full.pct_band, 10.f);
    EXPECT_TRUE(full.period_enabled);
    EXPECT_EQ(full.period_minutes, 15.f);
    EXPECT_EQ(full.last_time, 1709626029u);
    EXPECT_EQ(full.last_value, 3.5f);
    // Members of the wrong type leave their field at zero: -1 does not fit the unsigned time, and
    // "2" is text.
    const SMDVDevice::BAOSetting& wrong = device->ao_settings.at("0106002011");
    EXPECT_EQ(wrong.last_time, 0u);
    EXPECT_EQ(wrong.abs_band, 0.f);

    // A hostSetting that is not an object is no error, but it still clears what the previous call
    // stored.
    ASSERT_FALSE(init(R"({"hostSetting": 3})").error);
    EXPECT_TRUE(device->alarm_levels.empty());
    EXPECT_TRUE(device->alarm_thresholds.empty());
    EXPECT_TRUE(device->ao_settings.empty());
}

}  // namespace
