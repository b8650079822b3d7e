#include "framework/host_call_queue.h"

#include "framework/kept_text.h"
#include "framework/log_lines.h"
#include "framework/rule_files.h"

#include <cxxabi.h>

#include <cstdint>
#include <utility>

namespace {

enum class Kind : std::uint8_t { signal_threshold, ao_report, limit, comparison };

struct Entry {
    Kind kind;
    bool active;
    bool upper;
    int level;
    float value;
    float threshold;
    // Texts of the rule tables.
    const std::string* table_texts[4];
    // The entry's value text, of a comparison.
    std::uint32_t value_text;
};

}  // namespace

struct HostCallQueue::Batch {
    Entry& next_entry(Kind kind)
    {
        if (used == entries.size())
            entries.emplace_back();
        Entry& entry = entries[used++];
        entry.kind = kind;
        return entry;
    }
    // A copy of text for the entry last kept. The k-th copy keeps its
    // storage from round to round; as it mostly holds the value of the same
    // rule round after round, a round mostly allocates nothing.
    void keep_value_text(std::string_view text)
    {
        if (value_texts_used == value_texts.size())
            value_texts.emplace_back();
        entries[used - 1].value_text = static_cast<std::uint32_t>(value_texts_used);
        copy_over(value_texts[value_texts_used++], text);
    }
    void clear()
    {
        used = value_texts_used = 0;
        tables.reset();
    }

    std::vector<Entry> entries;
    std::size_t used = 0;
    std::vector<std::string> value_texts;
    std::size_t value_texts_used = 0;
    // The rule tables the entries point into, once a reload has replaced
    // them; none while they are the device's.
    std::shared_ptr<const void> tables;
};

HostCallQueue::HostCallQueue() = default;
HostCallQueue::~HostCallQueue() = default;

void HostCallQueue::check_signal_threshold(const std::string& signal_id, const std::string& name,
                                           float value, int level)
{
    Entry& entry = walking_->next_entry(Kind::signal_threshold);
    entry.table_texts[0] = &signal_id;
    entry.table_texts[1] = &name;
    entry.value = value;
    entry.level = level;
}

void HostCallQueue::check_ao_report(const std::string& signal_id, float value)
{
    Entry& entry = walking_->next_entry(Kind::ao_report);
    entry.table_texts[0] = &signal_id;
    entry.value = value;
}

void HostCallQueue::check_limit(const std::string& signal, const std::string& alarm_id, int level,
                                float value, float threshold, bool upper, bool active)
{
    Entry& entry = walking_->next_entry(Kind::limit);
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
    Entry& entry = walking_->next_entry(Kind::comparison);
    entry.table_texts[0] = &rule_key;
    entry.table_texts[1] = &rule_value;
    entry.table_texts[2] = name;
    entry.table_texts[3] = codes;
    entry.level = level;
    entry.threshold = threshold;
    entry.active = active;
    walking_->keep_value_text(value_text);
}

void HostCallQueue::start_walk()
{
    if (walking_) {
        walking_->clear();
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.empty()) {
        walking_ = std::make_unique<Batch>();
        return;
    }
    walking_ = std::move(spare_.back());
    spare_.pop_back();
}

void HostCallQueue::end_walk()
{
    std::lock_guard<std::mutex> lock(mutex_);
    handed_over_.push_back(std::move(walking_));
}

// A batch points into the tables its walk read. Those are the device's
// until the first reload after the walk, which gives them to the batch:
// so a batch without tables of its own points into the device's.
bool HostCallQueue::points_into_tables()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::unique_ptr<Batch>& batch : handed_over_)
        if (!batch->tables)
            return true;
    return false;
}

void HostCallQueue::keep_tables(std::shared_ptr<const void> tables)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::unique_ptr<Batch>& batch : handed_over_)
        if (!batch->tables)
            batch->tables = tables;
}

void HostCallQueue::recycle_first()
{
    // The room first: should it fail, the batch is still the first.
    spare_.emplace_back();
    spare_.back() = std::move(handed_over_.front());
    handed_over_.erase(handed_over_.begin());
    spare_.back()->clear();
}

void HostCallQueue::call(SMDVDevice& host)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (delivering_)
            return;
        delivering_ = true;
    }
    // Only a thread's cancellation leaves the loop early: the batch being
    // made is dropped, those it has not begun wait for the next delivery.
    struct Cancelled {
        HostCallQueue& queue;
        bool ended = false;
        ~Cancelled()
        {
            if (ended)
                return;
            std::lock_guard<std::mutex> lock(queue.mutex_);
            queue.handed_over_.erase(queue.handed_over_.begin());
            queue.delivering_ = false;
        }
    } cancelled{*this};
    std::exception_ptr first_error;
    for (;;) {
        const Batch* batch;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Ended under the same lock a hand-over takes: a batch handed
            // over after this finds no delivery under way and is made by
            // its own caller.
            if (handed_over_.empty()) {
                delivering_ = false;
                cancelled.ended = true;
                break;
            }
            // Made where it is: only this delivery takes batches out.
            batch = handed_over_.front().get();
        }
        deliver(*batch, host, first_error);
        std::lock_guard<std::mutex> lock(mutex_);
        recycle_first();
    }
    if (first_error)
        std::rethrow_exception(first_error);
}

void HostCallQueue::deliver(const Batch& batch, SMDVDevice& host, std::exception_ptr& first_error)
{
    for (std::size_t i = 0; i < batch.used; ++i) {
        const Entry& entry = batch.entries[i];
        try {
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
                copy_over(made_[0], numbers_.text(static_cast<double>(entry.value),
                                                  rule_checks::float_digits));
                rule_checks::limit_message(entry.active, entry.threshold, made_[0], entry.upper,
                                           numbers_, made_[1]);
                host.CheckThresholdBool(entry.level, *entry.table_texts[0],
                                        *entry.table_texts[1], made_[0], made_[1], entry.active,
                                        1);
                break;
            case Kind::comparison: {
                const std::string_view signal =
                    rule_files::split_first_view(*entry.table_texts[0], '_').first;
                const auto target = rule_files::split_first_view(*entry.table_texts[1], ',');
                copy_over(made_[0], target.first);
                const std::string& value_text = batch.value_texts[entry.value_text];
                plugin_log::write_line(rule_checks::comparison_line(
                    signal, made_[0], target.second, entry.level, value_text, entry.threshold,
                    numbers_, made_[2]));
                if (entry.table_texts[2] == nullptr)
                    break;
                write_over(made_[1], {*entry.table_texts[3], value_text});
                host.CheckThresholdBool(entry.level, made_[0], made_[0], *entry.table_texts[2],
                                        made_[1], entry.active, 1);
                break;
            }
            }
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            if (!first_error)
                first_error = std::current_exception();
        }
    }
}
