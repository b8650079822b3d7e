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

#include "host/smd_vdevice.h"

#include <array>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class HostCallQueue {
public:
    HostCallQueue();
    ~HostCallQueue();

    // The keeping side, for a walk under data_mutex.
    void check_threshold(const std::string& alarm_id, const std::string& name, float value,
                         int level);
    void check_ao_report(const std::string& signal_id, float value);
    // The detail is given in parts, kept one after another.
    void check_threshold_bool(int level, std::string_view alarm_id, std::string_view code,
                              std::string_view name,
                              std::initializer_list<std::string_view> detail, bool active,
                              unsigned short seq);
    // A line for standard output, written by the caller into the text
    // returned, line feed included; the text keeps its storage from round
    // to round.
    std::string& log_line();

    // Takes a batch for the walk's calls: the one delivered last, unless
    // it is still being delivered; what an earlier walk kept and did not
    // hand over (it left by an error) is forgotten. Called as a walk
    // starts, under data_mutex.
    void start_walk();
    // Hands what the walk kept over for delivery. Called as the walk ends,
    // still under data_mutex, so that walks hand over in the order they ran.
    void end_walk();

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

    // Written by the walk under data_mutex; none between walks.
    std::unique_ptr<Batch> walking_;
    // Guards the rest: a round completed on another thread hands over while
    // a delivery runs.
    std::mutex mutex_;
    std::vector<std::unique_ptr<Batch>> handed_over_;
    // Batches delivered, kept with their storage for the next walks.
    std::vector<std::unique_ptr<Batch>> spare_;
    bool delivering_ = false;
};
