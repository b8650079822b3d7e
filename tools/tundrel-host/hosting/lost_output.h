#pragma once
// Writes of the tool's own files that failed (a full or read-only disk):
// each is named on standard error where it happens and counted here, for
// /metrics and for the exit status of a run that lost output.

#include <cstdint>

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
