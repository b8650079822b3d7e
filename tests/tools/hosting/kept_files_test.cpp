// The files a service keeps writing for months: appended to, rotated at a
// size with a bounded number kept, a failed write named and nothing half
// written; the plug-in's log lines routed into such a file with repeats
// folded.
#include "tool_runner.h"

#include "tools/tundrel-host/hosting/lost_output.h"
#include "tools/tundrel-host/hosting/plugin_log.h"
#include "tools/tundrel-host/options/defaults.h"
#include "tools/tundrel-host/text/rotating_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

class KeptFiles : public ToolTest {
protected:
    std::string read(const std::string& file) const
    {
        std::ifstream in(file);
        std::ostringstream text;
        text << in.rdbuf();
        return in ? text.str() : "(missing)";
    }
};

TEST_F(KeptFiles, file_is_appended_to_rotated_at_its_size_and_bounded_in_number)
{
    const std::string file = write_file("log", "kept from before\n");
    {
        RotatingFile log(file, 40, 3);
        for (const char* line : {"line 1 of 19 bytes\n", "line 2 of 19 bytes\n", "line 3 of 19 bytes\n",
                                 "line 4 of 19 bytes\n", "line 5 of 19 bytes\n"})
            EXPECT_EQ(log.write(line), "");
    }
    // Whole lines in every file, the newest in FILE, at most three files.
    EXPECT_EQ(read(file), "line 4 of 19 bytes\nline 5 of 19 bytes\n");
    EXPECT_EQ(read(file + ".1"), "line 2 of 19 bytes\nline 3 of 19 bytes\n");
    EXPECT_EQ(read(file + ".2"), "kept from before\nline 1 of 19 bytes\n");
    EXPECT_EQ(read(file + ".3"), "(missing)");

    RotatingFile full("/dev/full", 40, 3);
    EXPECT_EQ(full.write("a line\n"), "No space left on device");
    EXPECT_THROW(RotatingFile(path("no/such/dir/log"), 40, 3), std::runtime_error);
}

TEST_F(KeptFiles, plugin_lines_go_to_their_file_with_repeats_folded)
{
    const std::string file = path("plugin.log");
    {
        const PluginLog routed(file);
        for (const char* line : {"a", "b", "b", "b", "c", "c"})
            std::cout << line << "\n";
        std::cout.flush();
        EXPECT_EQ(read(file), "a\nb\n(the line above 2 times more)\nc\n");
    }
    // The last repeats are told when the file is closed.
    EXPECT_EQ(read(file), "a\nb\n(the line above 2 times more)\nc\n(the line above once more)\n");

    const std::uint64_t lost_before = lost(Output::plugin_log);
    {
        const PluginLog full("/dev/full");
        std::cout << "lost\n" << std::flush;
    }
    EXPECT_EQ(lost(Output::plugin_log), lost_before + 1);
}

// A nearly full disk takes short lines and refuses long ones, round after
// round: one loss, said when it starts and once nothing more was lost for
// the quiet period, never at every short line that fits.
TEST_F(KeptFiles, a_loss_on_a_nearly_full_disk_is_said_once_until_nothing_is_lost_for_a_while)
{
    using namespace std::chrono_literals;
    LineLoss::Clock::time_point now{};
    testing::internal::CaptureStderr();
    {
        LineLoss loss(Output::out, "--out f", [&now] { return now; });
        // 26 rounds in 11 s: each round's calls lost, its outcome written.
        for (int round = 0; round < 26; ++round) {
            now += 420ms;
            loss.wrote("call\ncall\nsnapshot\n", "No space left on device");
            loss.wrote("round\n", "");
        }
        now += line_loss_quiet_period - 1ms;
        loss.wrote("round\n", "");
        now += 1ms;
        loss.wrote("round\n", "");
        loss.wrote("round\n", "");
        loss.wrote("round\n", "No space left on device");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tundrel-host: --out f: lines lost from now on: No space left on device\n"
              "tundrel-host: --out f: writing again; 78 line(s) lost\n"
              "tundrel-host: --out f: lines lost from now on: No space left on device\n"
              "tundrel-host: --out f: 1 line(s) lost until the end\n");
}

// The help texts are built from the same constants; the README is written by
// hand. Its statements of the tool's defaults, each with a few words around it.
TEST_F(KeptFiles, readme_states_the_defaults_the_tool_has)
{
    // Lines joined: the README may be wrapped anywhere.
    std::string readme = read(TUNDREL_TEST_DATA "/../../README.md");
    std::replace(readme.begin(), readme.end(), '\n', ' ');
    const std::string interval = default_text(default_interval_s);
    const auto seconds = [](auto wait) { return default_text(std::chrono::duration<double>(wait).count()) + " s"; };
    const std::string timeout = std::to_string(default_response_timeout.count());
    for (const std::string& stated : {
             "(default " + std::to_string(default_history_keep) + ", a day at " + interval + " s",
             "units at the default interval of " + interval + " s",
             "`--timeout-ms T` (default " + timeout + ") bounds the wait",
             "`timeout-ms` to the line's (default " + timeout + ")",
             "`slave` defaults to " + std::to_string(default_slave),
             "`--data-id N` its data id (default " + std::to_string(default_data_id) + ")",
             "(default " + std::to_string(default_message_wait_ms) + ": the 3.5 characters alone",
             "a row (default " + std::to_string(default_unreachable_after) + ") the unit is marked unreachable",
             "tried again after " + seconds(line_backoff_first) + ", " + seconds(2 * line_backoff_first) + ", " +
                 seconds(4 * line_backoff_first) + ", ... up to every " + seconds(line_backoff_longest),
             "(at least " + seconds(shortest_probe_wait) + ") up to " + seconds(longest_probe_wait),
             "default `" + std::string(default_mqtt_prefix) + "/SITE` with the site id",
             "`mqtt.write-deadline`, default " + default_text(default_mqtt_write_deadline_s) + ")",
             "(`--modbus-write-deadline`, default " + default_text(default_modbus_write_deadline_s) + " s)",
             "moved aside at " + std::to_string(out_file_bytes >> 20) + " MiB (`FILE.1`, `FILE.2`, ...; " +
                 std::to_string(out_files) + " files kept)",
             "moved aside at " + std::to_string(plugin_log_file_bytes >> 20) + " MiB with " +
                 std::to_string(plugin_log_files) + " files kept",
             "the loss ends only after " + seconds(line_loss_quiet_period) + " without a line lost"})
        EXPECT_TRUE(holds(readme, stated)) << stated;
}

}  // namespace
