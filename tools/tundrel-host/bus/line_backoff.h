#pragma once
// The waits between attempts to reach a line that is gone: 1 s, doubling up
// to 30 s, each a little shorter at random so that several pollers that lost
// the same gateway do not knock on it in step.

#include "options/defaults.h"

#include <chrono>
#include <random>

class LineBackoff {
public:
    static constexpr std::chrono::milliseconds first = line_backoff_first;
    static constexpr std::chrono::milliseconds longest = line_backoff_longest;

    LineBackoff();
    // The wait before the next attempt.
    std::chrono::milliseconds next();
    // The line is back: the next loss starts again at the first wait.
    void reset();

private:
    std::chrono::milliseconds base_ = first;
    std::minstd_rand random_;
};
