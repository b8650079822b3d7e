#pragma once
// The reports of a rule walk, kept while the walk holds data_mutex and made
// once it has let go of it: the host may ask the device for a value or for
// its snapshot from inside any report, on the same thread or on another, and
// data_mutex is no recursive mutex. The walk's log lines wait with them, so
// that lines and reports keep their order.

#include "host/smd_vdevice.h"

#include <string>
#include <string_view>
#include <vector>

class HostCallQueue {
public:
    void check_threshold(const std::string& alarm_id, const std::string& name, float value,
                         int level);
    void check_ao_report(const std::string& signal_id, float value);
    void check_threshold_bool(int level, std::string_view alarm_id, std::string_view code,
                              std::string_view name, std::string_view detail, bool active,
                              unsigned short seq);
    // A line for standard output, written by the caller into the text
    // returned, which keeps its storage from round to round.
    std::string& log_line();

    // Makes the kept calls in order and forgets them. No caller may hold
    // data_mutex.
    void call(SMDVDevice& host);

private:
    enum class Kind { threshold, ao_report, threshold_bool, log_line };
    struct Entry {
        Kind kind;
        int level;
        float value;
        bool active;
        unsigned short seq;
        std::string texts[4];
    };

    // The next entry; entries and their texts keep their storage from round
    // to round, so a round of equal reports allocates nothing.
    Entry& next(Kind kind);

    std::vector<Entry> entries_;
    std::size_t used_ = 0;
};
