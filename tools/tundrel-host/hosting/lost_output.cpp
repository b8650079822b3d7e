#include "hosting/lost_output.h"

#include <atomic>
#include <iterator>

const OutputName output_names[3] = {
    {Output::out, "out"},
    {Output::history, "history"},
    {Output::plugin_log, "plugin-log"},
};

namespace {

std::atomic<std::uint64_t> counts[std::size(output_names)];

}  // namespace

void count_lost(Output output, std::uint64_t count) { counts[static_cast<int>(output)] += count; }

std::uint64_t lost(Output output) { return counts[static_cast<int>(output)].load(); }

bool any_output_lost()
{
    for (const auto& count : counts)
        if (count.load() != 0)
            return true;
    return false;
}
