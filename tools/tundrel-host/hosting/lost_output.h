#pragma once
// Writes of the tool's own files that failed (a full or read-only disk):
// each is named on standard error where it happens and counted here, for
// /metrics and for the exit status of a run that lost output.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

enum class Output { out, history, plugin_log };

struct OutputName {
    Output output;
    const char* name;  // the metric's label
};

extern const OutputName output_names[3];

// count: the writes lost at once (the lines of --out).
void count_lost(Output output, std::uint64_t count = 1);
std::uint64_t lost(Output output);
bool any_output_lost();

// The lines of one file being lost (a full disk): counted in lines, said
// once when the loss starts and once when it ends, with how many, never at
// every write. On a nearly full disk short lines still fit while long ones
// do not: the loss ends only once nothing was lost for a while
// (options/defaults.h). Not thread-safe: its file's writer keeps it.
class LineLoss {
public:
    using Clock = std::chrono::steady_clock;

    // name: how the file is said, "--out FILE"; now: the time of each write.
    LineLoss(Output output, std::string name, std::function<Clock::time_point()> now = Clock::now);
    // Says the count when lines were still being lost.
    ~LineLoss();
    LineLoss(const LineLoss&) = delete;
    LineLoss& operator=(const LineLoss&) = delete;

    // After each write of text: failed is its error, empty when written.
    void wrote(std::string_view text, const std::string& failed);

private:
    Output output_;
    std::string name_;
    std::function<Clock::time_point()> now_;
    bool losing_ = false;
    std::uint64_t lost_now_ = 0;
    Clock::time_point last_lost_;
};
