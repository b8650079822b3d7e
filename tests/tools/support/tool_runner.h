#pragma once
// Runs tundrel-host in a private temporary directory and reads what it wrote.

#include <json/value.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// Whether part occurs in text.
bool holds(const std::string& text, const std::string& part);
// How often part occurs in text, overlaps included.
std::size_t count_of(const std::string& text, const std::string& part);

// The rounds the output tells complete, in its order: those of the unit's
// lines ("tundrel-host: crac-1: round 3: ..."), or of every line when unit is
// empty. Read by the pattern the scripts use as well (round_complete.ere).
std::vector<int> completed_rounds(const std::string& output, const std::string& unit = "");
// Whether the output tells that round complete.
bool completed_round(const std::string& output, int round, const std::string& unit = "");

struct ToolRun {
    int status;          // exit status, or -1 when it did not exit normally
    std::string output;  // standard output and standard error, interleaved
};

// The events of an --out recording by name, a line's with its state
// ("line:down", "line:up").
std::vector<std::string> events_of(const std::vector<Json::Value>& events);

// Runs a shell command; its exit status and what it wrote.
ToolRun shell(const std::string& command);

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string write_file(const std::string& name, const std::string& content) const;
    // Runs tundrel-host with these arguments (under the emulator when cross-built).
    ToolRun tool(const std::vector<std::string>& args) const;
    // Runs tundrel-host COMMAND ARGS... and checks that it refuses them as a
    // usage error: status 2 and the line "tundrel-host: MESSAGE".
    ToolRun expect_usage_error(const std::string& command, const std::vector<std::string>& args,
                               const std::string& message) const;

    static std::vector<Json::Value> read_ndjson(const std::string& path);
    static Json::Value parse_json(const std::string& text);

private:
    std::string dir_;
};
