#include "framework/host_call_queue.h"

#include "framework/kept_text.h"
#include "framework/log_lines.h"

#include <cxxabi.h>

#include <cstdint>
#include <utility>

namespace {

enum class Kind : std::uint8_t { signal_threshold, limit, comparison };

// A call kept: kept for every rule of a walk, so kept small.
struct Entry {
    // The rule's entry in its table, of the type its kind says.
    const void* rule;
    union {
        float value;              // but of a comparison
        std::uint32_t comparison;  // a comparison's place among the batch's
    };
    float threshold;
    std::int32_t level;
    Kind kind;
    bool active;
    bool upper;
    union {
        // A mode-1 rule's analogue report follows its threshold check.
        bool ao_report;
        // A comparison's value is a finite real.
        bool real_value;
    };
};

// Where a text lies in a batch's texts.
struct TextPlace {
    std::uint32_t at;
    std::uint32_t size;
};

// What a comparison keeps beside its entry.
struct ComparisonPart {
    // Texts of the device's tables, or nullptr for no report.
    const std::string* name;
    const std::string* codes;
    union {
        double real;     // the value, a finite real
        TextPlace text;  // any other value's text
    };
};

// Makes one call to the host: what it throws is kept, the first of a
// delivery's, and the calls after it are still made; a thread's
// cancellation goes on through.
template <typename Call>
void guarded(std::exception_ptr& first_error, const Call& call)
{
    try {
        call();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        if (!first_error)
            first_error = std::current_exception();
    }
}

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
    // A comparison's entry and its part; the value is the caller's to keep.
    ComparisonPart& keep_comparison(const rule_files::TextMap::value_type& rule, int level,
                                    float threshold, const std::string* name,
                                    const std::string* codes, bool active, bool real_value)
    {
        Entry& entry = next_entry(Kind::comparison);
        entry.rule = &rule;
        entry.level = level;
        entry.threshold = threshold;
        entry.active = active;
        entry.real_value = real_value;
        ComparisonPart& part = next_comparison(entry);
        part.name = name;
        part.codes = codes;
        return part;
    }
    // Sized as the entries are, when first asked for.
    ComparisonPart& next_comparison(Entry& entry)
    {
        if (comparisons_used == comparisons.size()) {
            if (comparisons.capacity() < entries.capacity())
                comparisons.reserve(entries.capacity());
            comparisons.emplace_back();
        }
        entry.comparison = static_cast<std::uint32_t>(comparisons_used);
        return comparisons[comparisons_used++];
    }
    void reserve(std::size_t count)
    {
        if (entries.capacity() < count)
            entries.reserve(count);
    }
    void clear()
    {
        used = comparisons_used = 0;
        texts.clear();
        tables.reset();
    }

    std::vector<Entry> entries;
    std::size_t used = 0;
    std::vector<ComparisonPart> comparisons;
    std::size_t comparisons_used = 0;
    // The texts of comparisons' values that are no finite reals, one after
    // another; few values are such.
    std::string texts;
    // The rule tables the entries point into, once a reload has replaced
    // them; none while they are the device's.
    std::shared_ptr<const void> tables;
};

HostCallQueue::HostCallQueue() = default;
HostCallQueue::~HostCallQueue() = default;

void HostCallQueue::check_signal_threshold(const rule_files::AnalogRuleMap::value_type& rule,
                                           float value, int level)
{
    Entry& entry = walking_->next_entry(Kind::signal_threshold);
    entry.rule = &rule;
    entry.value = value;
    entry.level = level;
    entry.ao_report = false;
}

void HostCallQueue::check_ao_report() { walking_->entries[walking_->used - 1].ao_report = true; }

void HostCallQueue::check_limit(const rule_files::ThresholdMap::value_type& rule, int level,
                                float value, float threshold, bool upper, bool active)
{
    Entry& entry = walking_->next_entry(Kind::limit);
    entry.rule = &rule;
    entry.level = level;
    entry.value = value;
    entry.threshold = threshold;
    entry.upper = upper;
    entry.active = active;
}

void HostCallQueue::check_comparison(const rule_files::TextMap::value_type& rule, int level,
                                     float threshold, double real, const std::string* name,
                                     const std::string* codes, bool active)
{
    walking_->keep_comparison(rule, level, threshold, name, codes, active, true).real = real;
}

void HostCallQueue::check_comparison(const rule_files::TextMap::value_type& rule, int level,
                                     float threshold, std::string_view value_text,
                                     const std::string* name, const std::string* codes,
                                     bool active)
{
    std::string& texts = walking_->texts;
    walking_->keep_comparison(rule, level, threshold, name, codes, active, false).text = {
        static_cast<std::uint32_t>(texts.size()), static_cast<std::uint32_t>(value_text.size())};
    texts.append(value_text);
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

void HostCallQueue::reserve(std::size_t most_calls) { walking_->reserve(most_calls); }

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
        guarded(first_error, [&] {
            switch (entry.kind) {
            case Kind::signal_threshold: {
                const auto& rule = *static_cast<const rule_files::AnalogRuleMap::value_type*>(entry.rule);
                const std::string& signal_id = rule.second.first;
                rule_checks::derive_threshold_id(signal_id, made_[0]);
                host.SMDVDevice::CheckThreshold(made_[0], rule.second.second, entry.value,
                                                entry.level);
                break;
            }
            case Kind::limit: {
                const auto& rule = *static_cast<const rule_files::ThresholdMap::value_type*>(entry.rule);
                // Copied out: the limit's own text may take the number text's place.
                copy_over(made_[0], numbers_.text(static_cast<double>(entry.value),
                                                  value_texts::float_digits));
                rule_checks::limit_message(entry.active, entry.threshold, made_[0], entry.upper,
                                           numbers_, made_[1]);
                host.CheckThresholdBool(entry.level, rule.first, rule.second.alarm_id, made_[0],
                                        made_[1], entry.active, 1);
                break;
            }
            case Kind::comparison: {
                const auto& rule = *static_cast<const rule_files::TextMap::value_type*>(entry.rule);
                const ComparisonPart& part = batch.comparisons[entry.comparison];
                const std::string_view signal = rule_files::split_first_view(rule.first, '_').first;
                const auto target = rule_files::split_first_view(rule.second, ',');
                copy_over(made_[0], target.first);
                char real_text[32];
                const std::string_view value_text =
                    entry.real_value ? value_texts::real_text(part.real, numbers_, real_text)
                                 : std::string_view(batch.texts).substr(part.text.at, part.text.size);
                plugin_log::write_line(rule_checks::comparison_line(
                    signal, made_[0], target.second, entry.level, value_text, entry.threshold,
                    numbers_, made_[2]));
                if (part.name == nullptr)
                    break;
                write_over(made_[1], {*part.codes, value_text});
                host.CheckThresholdBool(entry.level, made_[0], made_[0], *part.name, made_[1],
                                        entry.active, 1);
                break;
            }
            }
        });
        // A call of its own: made even when the threshold check threw.
        if (entry.kind == Kind::signal_threshold && entry.ao_report)
            guarded(first_error, [&] {
                const auto& rule = *static_cast<const rule_files::AnalogRuleMap::value_type*>(entry.rule);
                host.SMDVDevice::CheckAOReport(rule.second.first, entry.value);
            });
    }
}
