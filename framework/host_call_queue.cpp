#include "framework/host_call_queue.h"

#include "framework/kept_text.h"
#include "framework/log_lines.h"

#include <utility>

HostCallQueue::Entry& HostCallQueue::next_entry(Kind kind)
{
    if (used_ == entries_.size())
        entries_.emplace_back();
    Entry& entry = entries_[used_++];
    entry.kind = kind;
    return entry;
}

template <std::size_t N>
std::array<std::string, N>& HostCallQueue::next(Kind kind, Texts<N>& texts)
{
    if (texts.used == texts.calls.size())
        texts.calls.emplace_back();
    next_entry(kind).texts = static_cast<std::uint32_t>(texts.used);
    return texts.calls[texts.used++];
}

void HostCallQueue::check_signal_threshold(const std::string& signal_id, const std::string& name,
                                           float value, int level)
{
    Entry& entry = next_entry(Kind::signal_threshold);
    entry.table_texts[0] = &signal_id;
    entry.table_texts[1] = &name;
    entry.value = value;
    entry.level = level;
}

void HostCallQueue::check_ao_report(const std::string& signal_id, float value)
{
    Entry& entry = next_entry(Kind::ao_report);
    entry.table_texts[0] = &signal_id;
    entry.value = value;
}

void HostCallQueue::check_limit(const std::string& signal, const std::string& alarm_id, int level,
                                float value, float threshold, bool upper, bool active)
{
    Entry& entry = next_entry(Kind::limit);
    entry.table_texts[0] = &signal;
    entry.table_texts[1] = &alarm_id;
    entry.level = level;
    entry.value = value;
    entry.threshold = threshold;
    entry.upper = upper;
    entry.active = active;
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

void HostCallQueue::call(SMDVDevice& host, rule_checks::NumberTexts& numbers)
{
    // Forgotten first: a report that throws must not leave the rest for the
    // next round.
    const std::size_t count = std::exchange(used_, 0);
    threshold_bools_.used = log_lines_.used = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Entry& entry = entries_[i];
        switch (entry.kind) {
        case Kind::signal_threshold:
            rule_checks::derive_threshold_id(*entry.table_texts[0], made_[0]);
            host.SMDVDevice::CheckThreshold(made_[0], *entry.table_texts[1], entry.value,
                                            entry.level);
            break;
        case Kind::ao_report:
            host.SMDVDevice::CheckAOReport(*entry.table_texts[0], entry.value);
            break;
        case Kind::limit:
            // Copied out: the limit's own text may take the number text's place.
            copy_over(made_[0], numbers.text(static_cast<double>(entry.value),
                                             rule_checks::float_digits));
            rule_checks::limit_message(entry.active, entry.threshold, made_[0], entry.upper,
                                       numbers, made_[1]);
            host.CheckThresholdBool(entry.level, *entry.table_texts[0], *entry.table_texts[1],
                                    made_[0], made_[1], entry.active, 1);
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
