#pragma once
// The reports of a rule walk, kept while the walk holds data_mutex and made
// once it has let go of it: the host may ask the device for a value or for
// its snapshot from inside any report, on the same thread or on another, and
// data_mutex is no recursive mutex. The walk's log lines wait with them, so
// that lines and reports keep their order.
//
// The host may also complete another round from inside a report (a cached
// image, a poll reply, after re-initialising the device). That round's walk
// keeps its reports in a batch of its own, and the delivery already under
// way makes them after the ones it is making: the host is told round after
// round, in walk order, each report once.
//
// Texts of the device's rule tables are kept as references: a batch points
// into the tables its walk read, and a reload while batches wait hands the
// old tables over to them (keep_tables), each batch keeping them until it
// is made. Values are kept as numbers, their texts written as the report
// is made; what is no number, as its text.

#include "framework/rule_checks.h"
#include "framework/value_text.h"
#include "framework/rule_files.h"
#include "host/smd_vdevice.h"

#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class HostCallQueue {
public:
    HostCallQueue();
    ~HostCallQueue();

    // The keeping side, for a walk under data_mutex. Each call keeps the
    // table entry of its rule, which the report reads its texts from.
    //
    // A mode-1 rule's threshold check, under the threshold id derived from
    // its signal id, then, if check_ao_report follows, its analogue report.
    void check_signal_threshold(const rule_files::AnalogRuleMap::value_type& rule, float value,
                                int level);
    // The analogue report of the rule kept last, with its value.
    void check_ao_report();
    // A mode-5 limit's report: the value's text and the limit's message are
    // written when it is made.
    void check_limit(const rule_files::ThresholdMap::value_type& rule, int level, float value,
                     float threshold, bool upper, bool active);
    // A mode-3 rule's log line and, when it has a name and codes to report
    // with, its report; rule is its entry in the alarm table. The value it
    // compared, a finite real, is written as the report is made; any other
    // value comes as its text, which is copied.
    void check_comparison(const rule_files::TextMap::value_type& rule, int level, float threshold,
                          double real, const std::string* name, const std::string* codes,
                          bool active);
    void check_comparison(const rule_files::TextMap::value_type& rule, int level, float threshold,
                          std::string_view value_text, const std::string* name,
                          const std::string* codes, bool active);

    // Takes a batch for the walk's calls: the one delivered last, unless
    // it is still being delivered; what an earlier walk kept and did not
    // hand over (it left by an error) is forgotten. Called as a walk
    // starts, under data_mutex.
    void start_walk();
    // Room for the most calls the walk may keep, taken at once and no more:
    // the batch keeps it for the walks after.
    void reserve(std::size_t most_calls);
    // Hands what the walk kept over for delivery. Called as the walk ends,
    // still under data_mutex, so that walks hand over in the order they ran.
    void end_walk();

    // Whether a batch handed over and not yet made points into the rule
    // tables as they are now, which a reload must then leave in place.
    bool points_into_tables();
    // Gives the tables those batches point into to each of them, to keep
    // until it is made.
    void keep_tables(std::shared_ptr<const void> tables);

    // Makes the calls handed over, in order, and forgets them; when another
    // delivery is under way (the host is inside one of its reports), leaves
    // them to it and returns at once. No caller may hold data_mutex.
    //
    // A report that throws does not stop the others: the rules' state has
    // moved on for all of them. The first error passes on to the host once
    // every call is made; later ones of the same delivery are dropped.
    void call(SMDVDevice& host);

private:
    struct Batch;
    void deliver(const Batch& batch, SMDVDevice& host, std::exception_ptr& first_error);
    // Puts the first batch handed over, made, with the spares. Under mutex_.
    void recycle_first();

    // Written by the walk under data_mutex; none between walks.
    std::unique_ptr<Batch> walking_;
    // Guards the rest but the delivery's texts: a round completed on
    // another thread hands over while a delivery runs.
    std::mutex mutex_;
    // A batch stays here until it is made, so that a reload finds it.
    std::vector<std::unique_ptr<Batch>> handed_over_;
    // Batches delivered, kept with their storage for the next walks.
    std::vector<std::unique_ptr<Batch>> spare_;
    bool delivering_ = false;

    // The delivery's own (one runs at a time): a walk on another thread
    // writes the device's number texts meanwhile. The texts made as a report
    // is: an id or a value, a message, a line.
    value_texts::NumberTexts numbers_;
    std::string made_[3];
};
