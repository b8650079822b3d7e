#include "framework/host_call_queue.h"

#include "framework/log_lines.h"

#include <utility>

HostCallQueue::Entry& HostCallQueue::next(Kind kind)
{
    if (used_ == entries_.size())
        entries_.emplace_back();
    Entry& entry = entries_[used_++];
    entry.kind = kind;
    return entry;
}

void HostCallQueue::check_threshold(const std::string& alarm_id, const std::string& name,
                                    float value, int level)
{
    Entry& entry = next(Kind::threshold);
    entry.texts[0].assign(alarm_id);
    entry.texts[1].assign(name);
    entry.value = value;
    entry.level = level;
}

void HostCallQueue::check_ao_report(const std::string& signal_id, float value)
{
    Entry& entry = next(Kind::ao_report);
    entry.texts[0].assign(signal_id);
    entry.value = value;
}

void HostCallQueue::check_threshold_bool(int level, std::string_view alarm_id,
                                         std::string_view code, std::string_view name,
                                         std::string_view detail, bool active,
                                         unsigned short seq)
{
    Entry& entry = next(Kind::threshold_bool);
    entry.level = level;
    entry.texts[0].assign(alarm_id);
    entry.texts[1].assign(code);
    entry.texts[2].assign(name);
    entry.texts[3].assign(detail);
    entry.active = active;
    entry.seq = seq;
}

std::string& HostCallQueue::log_line() { return next(Kind::log_line).texts[0]; }

void HostCallQueue::call(SMDVDevice& host)
{
    // Forgotten first: a report that throws must not leave the rest for the
    // next round.
    const std::size_t count = std::exchange(used_, 0);
    for (std::size_t i = 0; i < count; ++i) {
        const Entry& entry = entries_[i];
        const std::string* texts = entry.texts;
        switch (entry.kind) {
        case Kind::threshold:
            host.SMDVDevice::CheckThreshold(texts[0], texts[1], entry.value, entry.level);
            break;
        case Kind::ao_report:
            host.SMDVDevice::CheckAOReport(texts[0], entry.value);
            break;
        case Kind::threshold_bool:
            host.CheckThresholdBool(entry.level, texts[0], texts[1], texts[2], texts[3],
                                    entry.active, entry.seq);
            break;
        case Kind::log_line:
            plugin_log::Line() << texts[0];
            break;
        }
    }
}
