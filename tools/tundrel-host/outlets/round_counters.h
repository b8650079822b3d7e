#pragma once
// What /metrics counts of a unit's rounds: those that ended in an outcome,
// by outcome, and how long they took. Stopped rounds and rounds that asked
// for nothing are not counted.

#include "vocabulary/exchanges.h"

#include <array>
#include <iterator>
#include <map>
#include <string>
#include <utility>

// Upper bounds of the round-duration histogram, seconds.
extern const double round_duration_bounds[8];

struct RoundCounters {
    long long completed = 0;
    std::map<std::pair<int, std::string>, long long> failed;  // by block and reason
    std::array<long long, std::size(round_duration_bounds)> duration_buckets{};  // not cumulative
    long long rounds = 0;
    double duration_sum_s = 0;

    // A round that completed or failed.
    void count(const vocab::Exchanges& done);
};

// The reason a failed exchange gives, from a bounded set of words
// ("timeout", "exception", "bad_crc", "bad_answer", "connection", "other").
const char* failure_reason(int error);
