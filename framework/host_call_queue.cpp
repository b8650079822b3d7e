#include "framework/host_call_queue.h"

#include "framework/kept_text.h"
#include "framework/log_lines.h"

#include <utility>

template <std::size_t N>
std::array<std::string, N>& HostCallQueue::next(Kind kind, Texts<N>& texts)
{
    if (used_ == entries_.size())
        entries_.emplace_back();
    if (texts.used == texts.calls.size())
        texts.calls.emplace_back();
    Entry& entry = entries_[used_++];
    entry.kind = kind;
    entry.texts = static_cast<std::uint32_t>(texts.used);
    return texts.calls[texts.used++];
}

void HostCallQueue::check_threshold(const std::string& alarm_id, const std::string& name,
                                    float value, int level)
{
    std::array<std::string, 2>& texts = next(Kind::threshold, thresholds_);
    copy_over(texts[0], alarm_id);
    copy_over(texts[1], name);
    Entry& entry = entries_[used_ - 1];
    entry.value = value;
    entry.level = level;
}

void HostCallQueue::check_ao_report(const std::string& signal_id, float value)
{
    copy_over(next(Kind::ao_report, ao_reports_)[0], signal_id);
    entries_[used_ - 1].value = value;
}

void HostCallQueue::check_threshold_bool(int level, std::string_view alarm_id,
                                         std::string_view code, std::string_view name,
                                         std::initializer_list<std::string_view> detail,
                                         bool active, unsigned short seq)
{
    std::array<std::string, 4>& texts = next(Kind::threshold_bool, threshold_bools_);
    copy_over(texts[0], alarm_id);
    copy_over(texts[1], code);
    copy_over(texts[2], name);
    write_over(texts[3], detail);
    Entry& entry = entries_[used_ - 1];
    entry.level = level;
    entry.active = active;
    entry.seq = seq;
}

std::string& HostCallQueue::log_line() { return next(Kind::log_line, log_lines_)[0]; }

void HostCallQueue::call(SMDVDevice& host)
{
    // Forgotten first: a report that throws must not leave the rest for the
    // next round.
    const std::size_t count = std::exchange(used_, 0);
    thresholds_.used = ao_reports_.used = threshold_bools_.used = log_lines_.used = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Entry& entry = entries_[i];
        switch (entry.kind) {
        case Kind::threshold: {
            const std::array<std::string, 2>& texts = thresholds_.calls[entry.texts];
            host.SMDVDevice::CheckThreshold(texts[0], texts[1], entry.value, entry.level);
            break;
        }
        case Kind::ao_report:
            host.SMDVDevice::CheckAOReport(ao_reports_.calls[entry.texts][0], entry.value);
            break;
        case Kind::threshold_bool: {
            const std::array<std::string, 4>& texts = threshold_bools_.calls[entry.texts];
            host.CheckThresholdBool(entry.level, texts[0], texts[1], texts[2], texts[3],
                                    entry.active, entry.seq);
            break;
        }
        case Kind::log_line:
            plugin_log::write_line(log_lines_.calls[entry.texts][0]);
            break;
        }
    }
}
