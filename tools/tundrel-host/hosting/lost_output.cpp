/*
 * Keeps one process-wide count of losses per kind of output, and tells when a file starts and
 * stops losing lines. A failed write passed to LineLoss::wrote() adds to that count and to
 * lost_now_, which covers the current loss only.
 */
#include "hosting/lost_output.h"

#include "hosting/say.h"
#include "options/defaults.h"

#include <algorithm>
#include <atomic>
#include <iterator>

const OutputName output_names[3] = {
    {Output::out, "out"},
    {Output::history, "history"},
    {Output::plugin_log, "plugin-log"},
};

namespace {

// Indexed by the Output value, so each enumerator needs its slot.
std::atomic<std::uint64_t> counts[std::size(output_names)];

}  // namespace

void count_lost(Output output, std::uint64_t count) { counts[static_cast<int>(output)] += count; }

std::uint64_t lost(Output output) { return counts[static_cast<int>(output)].load(); }

LineLoss::LineLoss(Output output, std::string name, std::function<Clock::time_point()> now)
    : output_(output), name_(std::move(name)), now_(std::move(now))
{
}

LineLoss::~LineLoss()
{
    if (losing_)
        say() << name_ << ": " << lost_now_ << " line(s) lost until the end\n";
}

void LineLoss::wrote(std::string_view text, const std::string& failed)
{
    const Clock::time_point now = now_();
    if (failed.empty()) {
        // Measured from the last failure: a write that succeeds sooner leaves the loss open.
        if (losing_ && now - last_lost_ >= line_loss_quiet_period) {
            say() << name_ << ": writing again; " << lost_now_ << " line(s) lost\n";
            losing_ = false;
        }
        return;
    }
    const auto lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    count_lost(output_, lines);
    // Writes of 3 and then 2 lines failing in one loss give one message and a lost_now_ of 5.
    if (!losing_) {
        say() << name_ << ": lines lost from now on: " << failed << "\n";
        losing_ = true;
        lost_now_ = 0;
    }
    lost_now_ += lines;
    last_lost_ = now;
}

bool any_output_lost()
{
    for (const auto& count : counts)
        if (count.load() != 0)
            return true;
    return false;
}
