#include "framework/host_call_queue.h"

#include "framework/kept_text.h"
#include "framework/log_lines.h"

#include <cxxabi.h>

#include <utility>

namespace {

enum class Kind : std::uint8_t { threshold, ao_report, threshold_bool, log_line };

// The texts of the calls of one kind, as many to a call as it takes. Each
// keeps its storage from round to round; as the k-th call of a kind is
// mostly the same report round after round, its texts mostly fit where they
// are, and a round of equal reports allocates nothing.
template <std::size_t N>
struct Texts {
    std::vector<std::array<std::string, N>> calls;
    std::size_t used = 0;
};

}  // namespace

struct HostCallQueue::Batch {
    struct Entry {
        Kind kind;
        bool active;
        unsigned short seq;
        int level;
        float value;
        // The entry's texts in the texts of its kind.
        std::uint32_t texts;
    };

    template <std::size_t N>
    std::array<std::string, N>& next(Kind kind, Texts<N>& texts)
    {
        if (used == entries.size())
            entries.emplace_back();
        if (texts.used == texts.calls.size())
            texts.calls.emplace_back();
        Entry& entry = entries[used++];
        entry.kind = kind;
        entry.texts = static_cast<std::uint32_t>(texts.used);
        return texts.calls[texts.used++];
    }
    Entry& last() { return entries[used - 1]; }
    void clear()
    {
        used = thresholds.used = ao_reports.used = threshold_bools.used = log_lines.used = 0;
    }

    std::vector<Entry> entries;
    std::size_t used = 0;
    Texts<2> thresholds;
    Texts<1> ao_reports;
    Texts<4> threshold_bools;
    Texts<1> log_lines;
};

HostCallQueue::HostCallQueue() = default;
HostCallQueue::~HostCallQueue() = default;

void HostCallQueue::check_threshold(const std::string& alarm_id, const std::string& name,
                                    float value, int level)
{
    std::array<std::string, 2>& texts = walking_->next(Kind::threshold, walking_->thresholds);
    copy_over(texts[0], alarm_id);
    copy_over(texts[1], name);
    Batch::Entry& entry = walking_->last();
    entry.value = value;
    entry.level = level;
}

void HostCallQueue::check_ao_report(const std::string& signal_id, float value)
{
    copy_over(walking_->next(Kind::ao_report, walking_->ao_reports)[0], signal_id);
    walking_->last().value = value;
}

void HostCallQueue::check_threshold_bool(int level, std::string_view alarm_id,
                                         std::string_view code, std::string_view name,
                                         std::initializer_list<std::string_view> detail,
                                         bool active, unsigned short seq)
{
    std::array<std::string, 4>& texts =
        walking_->next(Kind::threshold_bool, walking_->threshold_bools);
    copy_over(texts[0], alarm_id);
    copy_over(texts[1], code);
    copy_over(texts[2], name);
    write_over(texts[3], detail);
    Batch::Entry& entry = walking_->last();
    entry.level = level;
    entry.active = active;
    entry.seq = seq;
}

std::string& HostCallQueue::log_line()
{
    return walking_->next(Kind::log_line, walking_->log_lines)[0];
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

void HostCallQueue::call(SMDVDevice& host)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (delivering_)
            return;
        delivering_ = true;
    }
    // Only a thread's cancellation leaves the loop early; the batches it has
    // not begun wait for the next delivery.
    struct Cancelled {
        HostCallQueue& queue;
        bool ended = false;
        ~Cancelled()
        {
            if (ended)
                return;
            std::lock_guard<std::mutex> lock(queue.mutex_);
            queue.delivering_ = false;
        }
    } cancelled{*this};
    std::exception_ptr first_error;
    for (;;) {
        std::unique_ptr<Batch> batch;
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
            batch = std::move(handed_over_.front());
            handed_over_.erase(handed_over_.begin());
        }
        deliver(*batch, host, first_error);
        batch->clear();
        std::lock_guard<std::mutex> lock(mutex_);
        spare_.push_back(std::move(batch));
    }
    if (first_error)
        std::rethrow_exception(first_error);
}

void HostCallQueue::deliver(const Batch& batch, SMDVDevice& host, std::exception_ptr& first_error)
{
    for (std::size_t i = 0; i < batch.used; ++i) {
        const Batch::Entry& entry = batch.entries[i];
        try {
            switch (entry.kind) {
            case Kind::threshold: {
                const std::array<std::string, 2>& texts = batch.thresholds.calls[entry.texts];
                host.SMDVDevice::CheckThreshold(texts[0], texts[1], entry.value, entry.level);
                break;
            }
            case Kind::ao_report:
                host.SMDVDevice::CheckAOReport(batch.ao_reports.calls[entry.texts][0], entry.value);
                break;
            case Kind::threshold_bool: {
                const std::array<std::string, 4>& texts = batch.threshold_bools.calls[entry.texts];
                host.CheckThresholdBool(entry.level, texts[0], texts[1], texts[2], texts[3],
                                        entry.active, entry.seq);
                break;
            }
            case Kind::log_line:
                plugin_log::write_line(batch.log_lines.calls[entry.texts][0]);
                break;
            }
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            if (!first_error)
                first_error = std::current_exception();
        }
    }
}
