// Replays a fixed set of register images in each rule mode and compares what
// the plug-in did with the stored record, byte for byte: the NDJSON of --out
// (every host call and every snapshot) and the plug-in's log lines. Work on
// the plug-in's speed or structure must leave both as they are.
//
// The sites under data/identical_output/ use every rule kind: mode 1 with an
// analogue rule on every numeric signal and every alarm point mapped, mode 3
// with each comparison word, mode 5 with all four limit groups, mode 2 with
// nothing to evaluate. After a change that is meant to alter the output, run
// this test with TUNDREL_UPDATE_EXPECTED=1 to rewrite the record, and review
// its diff.
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

const std::string site_root = TUNDREL_TEST_DATA "/identical_output/";

constexpr std::size_t image_length = 2154;
constexpr std::size_t bits_begin = 4;        // coils, then discrete inputs
constexpr std::size_t registers_begin = 1089;
constexpr std::size_t registers_end = 2147;  // the time stamp follows

// Image n of the replayed set. A fixed sequence gives each image its own
// values: bits mostly off with some alarms on, registers mostly in a sensor's
// range and now and then anything, so values change from image to image and
// alarms come and go.
std::string image(std::uint32_t n)
{
    std::uint32_t state = 20240611u + 7919u * n;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    std::string bytes(image_length, '\0');
    for (std::size_t at = bits_begin; at < registers_begin; ++at)
        bytes[at] = next() % 8 == 0 ? 1 : 0;
    for (std::size_t at = registers_begin; at < registers_end; at += 2) {
        const std::uint32_t value = next() % 16 == 0 ? next() & 0xFFFF : next() % 600;
        bytes[at] = static_cast<char>(value & 0xFF);
        bytes[at + 1] = static_cast<char>(value >> 8);
    }
    return bytes;
}

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names the first line that differs and shows where in it.
void expect_same_text(const std::string& expected, const std::string& actual, const std::string& what)
{
    if (expected == actual)
        return;
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(expected.begin(), expected.begin() + at, '\n'));
    const std::size_t from = at > 120 ? at - 120 : 0;
    ADD_FAILURE() << what << " differs from the record at line " << line << "\n  expected: ..."
                  << expected.substr(from, 240) << "\n  actual:   ..." << actual.substr(from, 240);
}

class IdenticalOutput : public ToolTest, public ::testing::WithParamInterface<int> {};

TEST_P(IdenticalOutput, replayed_rounds_match_the_record)
{
    const std::string site = site_root + "mode" + std::to_string(GetParam());
    // Two different images, then the second again: a round where nothing changes.
    const std::vector<std::string> images = {write_file("1.img", image(1)), write_file("2.img", image(2)),
                                             write_file("3.img", image(2))};
    std::vector<std::string> args = {"replay", "--clock", "1718064000", "--dir", site, "--settings",
                                     site + "/settings.json", "--out", path("events.ndjson")};
    args.insert(args.end(), images.begin(), images.end());
    const ToolRun run = tool(args);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string events = read_text(path("events.ndjson"));

    if (std::getenv("TUNDREL_UPDATE_EXPECTED") != nullptr) {
        std::ofstream(site + "/expected.ndjson", std::ios::binary) << events;
        std::ofstream(site + "/expected.log", std::ios::binary) << run.output;
        return;
    }
    expect_same_text(read_text(site + "/expected.ndjson"), events, "the NDJSON");
    expect_same_text(read_text(site + "/expected.log"), run.output, "the log output");
}

INSTANTIATE_TEST_SUITE_P(RuleModes, IdenticalOutput, ::testing::Values(1, 2, 3, 5),
                         [](const ::testing::TestParamInfo<int>& mode) {
                             return "mode" + std::to_string(mode.param);
                         });

}  // namespace
