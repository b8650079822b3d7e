#pragma once
// The reports of a rule walk, kept while the walk holds data_mutex and made
// once it has let go of it: the host may ask the device for a value or for
// its snapshot from inside any report, on the same thread or on another, and
// data_mutex is no recursive mutex. The walk's log lines wait with them, so
// that lines and reports keep their order.

#include "host/smd_vdevice.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

class HostCallQueue {
public:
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

    // Makes the kept calls in order and forgets them. No caller may hold
    // data_mutex.
    void call(SMDVDevice& host);

private:
    enum class Kind : std::uint8_t { threshold, ao_report, threshold_bool, log_line };
    struct Entry {
        Kind kind;
        bool active;
        unsigned short seq;
        int level;
        float value;
        // The entry's texts in the texts of its kind.
        std::uint32_t texts;
    };

    // The texts of the calls of one kind, as many to a call as it takes.
    // Each keeps its storage from round to round; as the k-th call of a kind
    // is mostly the same report round after round, its texts mostly fit
    // where they are, and a round of equal reports allocates nothing.
    template <std::size_t N>
    struct Texts {
        std::vector<std::array<std::string, N>> calls;
        std::size_t used = 0;
    };

    template <std::size_t N>
    std::array<std::string, N>& next(Kind kind, Texts<N>& texts);

    std::vector<Entry> entries_;
    std::size_t used_ = 0;
    Texts<2> thresholds_;
    Texts<1> ao_reports_;
    Texts<4> threshold_bools_;
    Texts<1> log_lines_;
};
