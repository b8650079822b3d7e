#pragma once
// The reports of a rule walk, kept while the walk holds data_mutex and made
// once it has let go of it: the host may ask the device for a value or for
// its snapshot from inside any report, on the same thread or on another, and
// data_mutex is no recursive mutex. The walk's log lines wait with them, so
// that lines and reports keep their order.
//
// Texts of the device's rule tables are kept as references: the tables stay
// put until the reports are made (a reload from inside a report leaves the
// device the old tables to keep until then). Texts made by the walk are
// copied, or made again when their report is.

#include "framework/rule_checks.h"
#include "host/smd_vdevice.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

class HostCallQueue {
public:
    // A mode-1 rule's threshold check, under the threshold id derived from
    // its signal id, and its analogue report.
    void check_signal_threshold(const std::string& signal_id, const std::string& name,
                                float value, int level);
    void check_ao_report(const std::string& signal_id, float value);
    // A mode-5 limit's report: the value's text and the limit's message are
    // written when it is made.
    void check_limit(const std::string& signal, const std::string& alarm_id, int level,
                     float value, float threshold, bool upper, bool active);
    // A mode-3 rule's log line and, when it has a name and codes to report
    // with, its report; rule_key and rule_value are its entry in the alarm
    // table, value_text the text of the value it compared.
    void check_comparison(const std::string& rule_key, const std::string& rule_value, int level,
                          float threshold, std::string_view value_text, const std::string* name,
                          const std::string* codes, bool active);

    // Makes the kept calls in order and forgets them, writing the texts of
    // numbers with numbers. No caller may hold data_mutex.
    void call(SMDVDevice& host, rule_checks::NumberTexts& numbers);

private:
    enum class Kind : std::uint8_t { signal_threshold, ao_report, limit, comparison };
    struct Entry {
        Kind kind;
        bool active;
        bool upper;
        unsigned short seq;
        int level;
        float value;
        float threshold;
        // Texts of the rule tables.
        const std::string* table_texts[4];
        // The entry's texts in the texts of its kind.
        std::uint32_t texts;
    };
    Entry& next_entry(Kind kind);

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
    Texts<1> values_;
    // The texts made as a report is: an id, a value, a message, a line.
    std::string made_[3];
};
