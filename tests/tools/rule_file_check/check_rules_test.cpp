// tundrel-host check-rules, run as a user would: names checked against the
// built plug-in, findings with file, line and suggestion, exit status.
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test hands check() a rule file, or the name of one that cannot be read, and compares the
// exit status and the printed report with what a user should see. Warnings alone leave the status
// at 0, a finding counted as an error makes it 1, and a wrong command line makes it 2. The reports
// start with the file's path, so the expected texts are put together from the path write_file() or
// path() returns.
class CheckRules : public ToolTest {
protected:
    // Takes the arguments by value because the subcommand has to go in front of them; options and
    // files keep the order given. check({}) therefore runs the subcommand with nothing after it.
    ToolRun check(std::vector<std::string> args) const
    {
        args.insert(args.begin(), "check-rules");
        return tool(args);
    }
};

// Plain substring search, so one finding can be matched without spelling out the whole output. An
// empty part is found in any text, so a clean run has to be recognised by its summary line
// instead.
bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(CheckRules, misspelt_alarm_points_are_reported_on_their_line_with_the_name_meant)
{
    const std::string rules = write_file("rules.yaml",
                                         "AI:\n"
                                         "  回风温度当前值: 0101001001,回风温度\n"
                                         "ALARM:\n"
                                         "  1＃压缩机高压: 0101101001\n"
                                         "  \"火警故障 \": 0101102001\n"
                                         "  火警故障: 0101103001\n");
    // No --mode is given, so the "rule mode 1" in the summary also pins the default.
    const ToolRun run = check({rules});
    EXPECT_EQ(run.status, 1);
    // Exactly the report: none of the plug-in's own log lines.
    const std::string expected =
        rules + ":4: error: unknown alarm point \"1＃压缩机高压\" in ALARM; "
                "did you mean \"1#压缩机高压\"?\n" +
        rules + ":5: error: unknown alarm point \"火警故障 \" in ALARM; "
                "did you mean \"火警故障\"?\n"
                "check-rules: 1 file in rule mode 1: 2 errors, 0 warnings\n";
    EXPECT_EQ(run.output, expected);
}

TEST_F(CheckRules, unknown_comparison_word_in_mode_3_is_reported_on_its_line)
{
    const std::string rules = write_file("rules.yaml",
                                         "ALARM:\n"
                                         "  回风温度当前值_1: A1,upper\n"
                                         "  回风温度当前值_2: A1,above\n");
    const ToolRun run = check({"--mode", "3", rules});
    EXPECT_EQ(run.status, 1);
    // "above" resembles none of the four words, so they are listed without a suggestion. The
    // summary says "1 error" but "0 warnings", which pins the singular form as well.
    EXPECT_EQ(run.output,
              rules +
                  ":3: error: unknown comparison \"above\" in ALARM value \"A1,above\" of "
                  "\"回风温度当前值_2\" (upper, lower, equal or notequal)\n"
                  "check-rules: 1 file in rule mode 3: 1 error, 0 warnings\n");
}

TEST_F(CheckRules, clean_files_pass_as_yaml_and_as_ini)
{
    struct Case {
        const char* name;
        std::string content;
    };
    // The same rules in both formats. The # in 1#室外温度 must stay part of the key: YAML starts a
    // comment at # only after white space or at the start of a line. The INI text has one key with
    // spaces around its = and others without.
    const Case cases[] = {
        {"rules.yaml",
         "# site 7\n"
         "AI:\n"
         "  回风温度当前值: 0101001001,回风温度\n"
         "  1#室外温度: 0101003001,室外温度\n"
         "ALARM:\n"
         "  1#压缩机高压: 0101101001,压缩机高压\n"
         "  火警故障: 0101102001\n"},
        {"rules.ini",
         "; site 7\n"
         "[AI]\n"
         "回风温度当前值 = 0101001001,回风温度\n"
         "1#室外温度=0101003001,室外温度\n"
         "[ALARM]\n"
         "1#压缩机高压=0101101001,压缩机高压\n"
         "火警故障=0101102001\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = check({write_file(c.name, c.content)});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.output, "check-rules: 1 file in rule mode 1: 0 errors, 0 warnings\n");
    }
    // Only the status is compared for this larger file, so warnings in it would not fail the test.
    const ToolRun shipped = check({std::string(TUNDREL_TEST_DATA) + "/rules/all_alarms.yaml"});
    EXPECT_EQ(shipped.status, 0) << shipped.output;
}

TEST_F(CheckRules, suggests_only_names_that_are_close)
{
    struct Case {
        const char* section;
        const char* key;
        const char* report;  // after "unknown ..."
    };
    // Full-width characters, a stray space or one wrong character still lead to the real name.
    // 3#压缩机高压 is equally close to two points, so both are offered. A correct name in the wrong
    // section gets a pointer to its kind instead. Where a report ends in a line break, nothing may
    // follow it, which proves that no suggestion was made.
    const Case cases[] = {
        {"AI", "回风温度当前", "signal \"回风温度当前\" in AI; did you mean \"回风温度当前值\"?"},
        {"AI", "１#室外温度", "signal \"１#室外温度\" in AI; did you mean \"1#室外温度\"?"},
        {"AI", "主板ＮＴＣ温度", "signal \"主板ＮＴＣ温度\" in AI; did you mean \"主板NTC温度\"?"},
        {"AI", "火警故障", "signal \"火警故障\" in AI (that is an alarm point)"},
        {"ALARM", "火警故陣", "alarm point \"火警故陣\" in ALARM; did you mean \"火警故障\"?"},
        {"ALARM", " 1#压缩机　高压",
         "alarm point \" 1#压缩机　高压\" in ALARM; did you mean \"1#压缩机高压\"?"},
        {"ALARM", "3#压缩机高压",
         "alarm point \"3#压缩机高压\" in ALARM; did you mean \"1#压缩机高压\" or "
         "\"2#压缩机高压\"?"},
        {"ALARM", "完全无关的名字", "alarm point \"完全无关的名字\" in ALARM\n"},
        {"ALARM", "回风温度当前值", "alarm point \"回风温度当前值\" in ALARM (that is a signal)\n"},
    };
    std::string content;
    int line = 0;
    std::vector<int> lines;
    for (const char* section : {"AI", "ALARM"}) {
        content += std::string(section) + ":\n";
        ++line;
        for (const Case& c : cases)
            if (std::string(c.section) == section) {
                // The quotes keep the leading space of one key. The comma in the value keeps the
                // AI rows from drawing the missing-comma warning as well.
                content += "  \"" + std::string(c.key) + "\": 0101001001,x\n";
                lines.push_back(++line);
            }
    }
    const std::string rules = write_file("rules.yaml", content);
    // All the bad names go through one run, so the check must carry on after its first error.
    const ToolRun run = check({rules});
    EXPECT_EQ(run.status, 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].key);
        EXPECT_TRUE(contains(run.output, rules + ":" + std::to_string(lines[i]) +
                                             ": error: unknown " + cases[i].report))
            << run.output;
    }
}

TEST_F(CheckRules, parse_errors_carry_the_readers_message_and_line_in_every_mode)
{
    struct Case {
        const char* mode;
        const char* name;
        const char* content;
        const char* report;  // after the file name
    };
    const std::string deep = "AI:\n  a: 1\nALARM:\n  b: " + std::string(1000, '[');
    const Case cases[] = {
        {"1", "a.ini", "[AI]\nx=1,a\n[ALARM\n", ":3: error: INI: unmatched '['"},
        {"1", "a.yaml", deep.c_str(), ":4: error: YAML: nested too deep (500 levels by this line)"},
        {"3", "a.ini", "[ALARM]\n回风温度当前值_1=A1,upper\n回风温度当前值_1=A2,lower\n",
         ":3: error: INI: duplicate key name"},
        {"2", "a.ini", "[AI]\nx=1\n[ALARM]\ny=1\n[AI]\nz=1\n",
         ":5: error: INI: duplicate section name"},
        {"5", "a.ini", "[AI]\n\nx\n", ":3: error: INI: '=' character not found in line"},
        {"2", "a.yaml", "AI:\n  a: [1, 2\nALARM:\n  b: c\n",
         ":3: error: YAML: end of sequence flow not found"},
        {"1", "a.yaml", "- AI\n- ALARM\n",
         ":1: error: the top level is a sequence, not a mapping of sections"},
        {"1", "missing.ini", nullptr, ": error: cannot read: No such file or directory"},
        {"1", "missing.yaml", nullptr, ": error: cannot read: No such file or directory"},
        {"1", "rules.txt", "AI:\n",
         ": error: not a rule file: the plug-in reads \".yaml\" files as YAML and "
         "\".ini\" files as INI"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("mode ") + c.mode + ": " + c.name + " " + c.report);
        // With null content no file is written and path() just supplies a name, so reading it
        // fails. rules.txt does exist and is turned down for its extension.
        const std::string rules = c.content ? write_file(c.name, c.content) : path(c.name);
        const ToolRun run = check({"--mode", c.mode, rules});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(contains(run.output, rules + c.report)) << run.output;
    }
}

TEST_F(CheckRules, only_the_sections_a_mode_reads_are_checked_and_ini_needs_them_all)
{
    struct Case {
        const char* mode;
        const char* name;
        const char* content;
        int status;
        const char* report;  // after the file name; empty for a clean run
    };
    // A section missing from an INI file is an error only if the mode needs it: mode 1 misses
    // [AI], mode 3 accepts [ALARM] alone. The same gap in YAML passes. The last two rows hold the
    // unknown name 不存在 and still pass, since modes 2 and 5 do not check names in those sections.
    const Case cases[] = {
        {"1", "a.ini", "[ALARM]\n火警故障=1\n", 1,
         ": error: no section [AI], which the plug-in needs in this rule mode"},
        {"1", "a.ini", "[AI]\n[ALARM]\n火警故障=1\n", 1,
         ":1: error: section [AI] is empty, which the INI reader counts as no section; "
         "the plug-in needs it in this rule mode"},
        {"3", "a.ini", "[AI]\nx=1\n", 1,
         ": error: no section [ALARM], which the plug-in needs in this rule mode"},
        {"3", "a.ini", "[ALARM]\n回风温度当前值_1=A1,lower\n", 0, ""},
        {"1", "a.yaml", "other: 1\n", 0, ""},
        {"2", "a.ini", "[AI]\n不存在=1\n", 0, ""},
        {"5", "a.yaml", "ALARM:\n  不存在: 1\n", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("mode ") + c.mode + ": " + c.content);
        const std::string rules = write_file(c.name, c.content);
        const ToolRun run = check({"--mode", c.mode, rules});
        EXPECT_EQ(run.status, c.status);
        // The leading colon matters: without it "10 errors" would also match "0 errors".
        if (c.status == 0)
            EXPECT_TRUE(contains(run.output, ": 0 errors, 0 warnings\n")) << run.output;
        else
            EXPECT_TRUE(contains(run.output, rules + c.report + "\n")) << run.output;
    }
}

TEST_F(CheckRules, values_the_plugin_reads_otherwise_than_meant)
{
    struct Case {
        const char* mode;
        const char* content;
        int status;
        const char* report;  // after the file name
    };
    const Case cases[] = {
        {"1", "AI:\n  回风温度当前值: 0101001001\n", 0,
         ":2: warning: AI value \"0101001001\" of \"回风温度当前值\" has no comma; "
         "the plug-in takes it whole as signal id and as display name"},
        {"3", "ALARM:\n  回风温度当前值_1: A1\n", 1,
         ":2: error: ALARM value \"A1\" of \"回风温度当前值_1\" has no comma "
         "before a comparison word; the rule never reports"},
        {"3", "ALARM:\n  回风温度当前值_1: A1, upper\n", 1,
         ":2: error: unknown comparison \" upper\" in ALARM value \"A1, upper\" "
         "of \"回风温度当前值_1\" (upper, lower, equal or notequal); did you mean \"upper\"?"},
        {"3", "ALARM:\n  回风温度当前值 _1: A1,upper\n", 1,
         ":2: error: unknown signal \"回风温度当前值 \" in ALARM key \"回风温度当前值 _1\"; "
         "did you mean \"回风温度当前值\"?"},
        {"1", "ALARM:\n  火警故障:\n", 0,
         ":2: warning: value of \"火警故障\" in ALARM is empty; the plug-in reads it as \"null\""},
        {"1", "ALARM:\n  火警故障: A1\n  火警故障: A2\n", 0,
         ":3: warning: \"火警故障\" appears again in ALARM (first on line 2); "
         "the later value wins"},
        {"1", "ALARM:\n  火警故障:\n    id: A1\n", 1,
         ":3: error: value of \"火警故障\" in ALARM is a mapping, not a text; "
         "the plug-in stops on it"},
        {"1", "AI: [回风温度当前值]\n", 1,
         ":1: error: section AI is a sequence, not a mapping of keys to values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("mode ") + c.mode + ": " + c.content);
        const std::string rules = write_file("rules.yaml", c.content);
        const ToolRun run = check({"--mode", c.mode, rules});
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(contains(run.output, rules + c.report + "\n")) << run.output;
    }
}

TEST_F(CheckRules, usage_errors_exit_with_status_two_and_a_missing_plugin_with_one)
{
    // The file itself is readable, so each status below comes from the options alone.
    const std::string rules = write_file("rules.yaml", "AI:\n");
    EXPECT_EQ(check({}).status, 2);
    EXPECT_EQ(check({"--mode", "three", rules}).status, 2);
    EXPECT_EQ(check({"--strict", rules}).status, 2);
    // A plug-in that cannot be loaded shares status 1 with findings in a file, so the message is
    // what tells them apart.
    const ToolRun run = check({"--plugin", path("none.so"), rules});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.output, "cannot load plug-in " + path("none.so"))) << run.output;
}

}  // namespace
