#include "framework/host_call_queue.h"

#include "framework/kept_text.h"
#include "framework/log_lines.h"
#include "framework/rule_files.h"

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

void HostCallQueue::check_comparison(const std::string& rule_key, const std::string& rule_value,
                                     int level, float threshold, std::string_view value_text,
                                     const std::string* name, const std::string* codes,
                                     bool active)
{
    copy_over(next(Kind::comparison, values_)[0], value_text);
    Entry& entry = entries_[used_ - 1];
    entry.table_texts[0] = &rule_key;
    entry.table_texts[1] = &rule_value;
    entry.table_texts[2] = name;
    entry.table_texts[3] = codes;
    entry.level = level;
    entry.threshold = threshold;
    entry.active = active;
}

void HostCallQueue::call(SMDVDevice& host, rule_checks::NumberTexts& numbers)
{
    // Forgotten first: a report that throws must not leave the rest for the
    // next round.
    const std::size_t count = std::exchange(used_, 0);
    values_.used = 0;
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
        case Kind::comparison: {
            const std::string_view signal =
                rule_files::split_first_view(*entry.table_texts[0], '_').first;
            const auto target = rule_files::split_first_view(*entry.table_texts[1], ',');
            copy_over(made_[0], target.first);
            const std::string& value_text = values_.calls[entry.texts][0];
            plugin_log::write_line(rule_checks::comparison_line(signal, made_[0], target.second,
                                                                entry.level, value_text,
                                                                entry.threshold, numbers, made_[2]));
            if (entry.table_texts[2] == nullptr)
                break;
            write_over(made_[1], {*entry.table_texts[3], value_text});
            host.CheckThresholdBool(entry.level, made_[0], made_[0], *entry.table_texts[2],
                                    made_[1], entry.active, 1);
            break;
        }
        }
    }
}
