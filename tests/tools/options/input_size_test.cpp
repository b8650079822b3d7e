// Files the user names are refused by size before they are read: a huge or
// endless file ends with a clear error, not with all the memory taken.
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Runs the tool on input that is too big or never ends, and expects exit status 1 with a message
// that names the file and the limit it passed. The fixture makes files with a large length but no
// data written, while /dev/zero has no end at all. One test sends these through a table of
// commands; the other keeps its rule file below the limit, so that its keys are judged instead.
class InputSize : public ToolTest {
protected:
    // A file of `size` bytes that takes no room on disk.
    std::string sparse_file(const std::string& name, off_t size) const
    {
        const std::string file = path(name);
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_NE(fd, -1);
        // Growing an empty file this way leaves a hole that reads as zeros.
        EXPECT_EQ(ftruncate(fd, size), 0);
        close(fd);
        return file;
    }
};

TEST_F(InputSize, oversized_and_endless_files_are_refused_by_name)
{
    // Widened before the shift: 2 << 30 is 2147483648, one more than a 32-bit int holds.
    constexpr off_t two_gib = off_t{2} << 30;
    const std::string image = write_file("a.img", std::string(2154, '\0'));
    // Must come before the rule file is made, as open creates a file but not its directory.
    ASSERT_EQ(mkdir(path("ini").c_str(), 0700), 0);
    const std::string rules = sparse_file("ini/1.yaml", two_gib);
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"image of 2 GiB", {"replay", sparse_file("huge.img", two_gib)},
         "cannot read image " + path("huge.img") + ": more than 2154 bytes"},
        {"endless image", {"replay", "/dev/zero"}, "cannot read image /dev/zero: more than 2154 bytes"},
        {"settings of 2 GiB",
         {"replay", "--settings", sparse_file("settings.json", two_gib), image},
         "cannot read settings file " + path("settings.json") + ": more than 1048576 bytes"},
        {"endless settings", {"replay", "--settings", "/dev/zero", image},
         "cannot read settings file /dev/zero: more than 1048576 bytes"},
        {"rule file of 2 GiB", {"check-rules", sparse_file("rules.yaml", two_gib)},
         path("rules.yaml") + ": error: cannot read: more than 1048576 bytes"},
        {"the plug-in's rule file of 2 GiB, replayed", {"replay", "--dir", dir(), image},
         "rule file " + rules + ": more than 1048576 bytes"},
        {"the plug-in's rule file of 2 GiB, polled", {"poll", "--rounds", "1", "--dir", dir()},
         "rule file " + rules + ": more than 1048576 bytes"},
        {"endless scenario", {"simulate", "--tcp", ":0", "--scenario", "/dev/zero"},
         "/dev/zero: more than 1048576 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = tool(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}

TEST_F(InputSize, a_long_unknown_key_is_measured_only_against_names_of_its_length)
{
    const std::string rules =
        write_file("rules.yaml", "ALARM:\n  ? " + std::string(1000000, 'x') + "\n  : 0300001\n"
                                 "  火警故障x: 0300001\n");
    const ToolRun run = tool({"check-rules", rules});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find(":4: error: unknown alarm point \"火警故障x\" in ALARM; did you "
                              "mean \"火警故障\"?"),
              std::string::npos);
    // Both keys count as errors; the output is cut in case it repeats the long one.
    EXPECT_NE(run.output.find("2 errors"), std::string::npos) << run.output.substr(0, 300);
}

}  // namespace
