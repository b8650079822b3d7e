/*
 * Runs command lines through the shell and turns what they print into values a test can check.
 * ToolTest gives each test a temporary directory, and its tool() quotes the arguments and hands
 * the line to shell(), which returns the output and exit status. The free functions search that
 * output for text or completed rounds, while the JSON helpers read event files line by line.
 */
#include "tool_runner.h"

#include <json/reader.h>

#include <regex.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace {

std::string quote(const std::string& word)
{
    // Single quotes keep everything literal except a single quote itself, so that one closes the
    // string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. An empty word
    // becomes '' and still counts as an argument.
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace

bool holds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::size_t count_of(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    // Moves on by one character, not by the length of part, so overlapping matches count: "aa" is
    // found twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

namespace {

// The compiled pattern of a completed round's line, read once.
const regex_t& round_complete()
{
    // Compiled at the first call and kept for the life of the process. Only the file's first line
    // is the pattern; if that throws, the next call tries again.
    static const regex_t compiled = [] {
        std::ifstream file(TUNDREL_ROUND_COMPLETE);
        std::string pattern;
        if (!std::getline(file, pattern))
            throw std::runtime_error("cannot read " TUNDREL_ROUND_COMPLETE);
        regex_t made;
        if (regcomp(&made, pattern.c_str(), REG_EXTENDED) != 0)
            throw std::runtime_error("not an extended regular expression: " + pattern);
        return made;
    }();
    return compiled;
}

}  // namespace

std::vector<int> completed_rounds(const std::string& output, const std::string& unit)
{
    const std::string said = "tundrel-host: " + unit + ": ";
    std::vector<int> rounds;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        regmatch_t match[2];
        // Group 1 has to hold the round's number; its offset is -1 when the group took no part in
        // the match.
        if (regexec(&round_complete(), line.c_str(), 2, match, 0) != 0 || match[1].rm_so < 0)
            continue;
        // Everything before the match must equal the prefix exactly. For a unit named boiler the
        // prefix is 22 characters long, so the match has to start at offset 22, and a unit whose
        // name merely begins with boiler is not taken for it. An empty unit accepts any line that
        // matches.
        if (!unit.empty() && line.compare(0, static_cast<std::size_t>(match[0].rm_so), said) != 0)
            continue;
        rounds.push_back(std::stoi(line.substr(static_cast<std::size_t>(match[1].rm_so),
                                               static_cast<std::size_t>(match[1].rm_eo - match[1].rm_so))));
    }
    return rounds;
}

bool completed_round(const std::string& output, int round, const std::string& unit)
{
    // Compares numbers, not text, so round 1 is not found in a line about round 12.
    const std::vector<int> rounds = completed_rounds(output, unit);
    return std::find(rounds.begin(), rounds.end(), round) != rounds.end();
}

void ToolTest::SetUp()
{
    // An array, not a literal, because mkdtemp writes the chosen name over the X's. If it fails,
    // dir_ stays empty and TearDown removes nothing.
    char pattern[] = "/tmp/tundrel-tool-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
}

void ToolTest::TearDown()
{
    if (!dir_.empty())
        std::system(("rm -rf " + quote(dir_)).c_str());
}

std::string ToolTest::write_file(const std::string& name, const std::string& content) const
{
    // The temporary stream closes at the end of the statement, so a program started next sees the
    // whole content. Binary mode keeps line ends as given.
    std::ofstream(path(name), std::ios::binary) << content;
    return path(name);
}

std::vector<std::string> events_of(const std::vector<Json::Value>& events)
{
    std::vector<std::string> names;
    // A line event carries its state, so one with the state "lost" becomes "line:lost"; other
    // events give their bare name.
    for (const Json::Value& event : events)
        names.push_back(event["event"].asString() +
                        (event["event"] == "line" ? ":" + event["state"].asString() : ""));
    return names;
}

ToolRun shell(const std::string& command)
{
    // A status of -1 stands for no exit code: the pipe could not be opened, or the shell ended by
    // a signal.
    ToolRun run{-1, {}};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    std::size_t n;
    // Reads to the end before pclose waits for the command, which could otherwise block on a full
    // pipe. Appending by length keeps zero bytes.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

ToolRun ToolTest::tool(const std::vector<std::string>& args) const
{
    // The command itself is not quoted, so the shell splits it if it has several words; each
    // argument stays one word whatever it contains.
    std::string command = TUNDREL_HOST_COMMAND;
    for (const std::string& arg : args)
        command += " " + quote(arg);
    return shell(command);
}

ToolRun ToolTest::expect_usage_error(const std::string& command,
                                     const std::vector<std::string>& args,
                                     const std::string& message) const
{
    std::vector<std::string> words = {command};
    words.insert(words.end(), args.begin(), args.end());
    const ToolRun run = tool(words);
    EXPECT_EQ(run.status, 2);
    // The prefix and newline pin the message at both ends, so a longer message that merely starts
    // the same way fails.
    EXPECT_TRUE(holds(run.output, "tundrel-host: " + message + "\n")) << run.output;
    return run;
}

std::vector<Json::Value> ToolTest::read_ndjson(const std::string& path)
{
    std::vector<Json::Value> lines;
    std::ifstream in(path);
    std::string line;
    // Blank lines are parsed as well and fail the test; a file that cannot be opened gives an
    // empty list without a failure.
    while (std::getline(in, line))
        lines.push_back(parse_json(line));
    return lines;
}

Json::Value ToolTest::parse_json(const std::string& text)
{
    Json::CharReaderBuilder builder;
    Json::Value value;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // A parse error marks the test as failed but does not stop it, so callers still get a value
    // back.
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors << text;
    return value;
}
