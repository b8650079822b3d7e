#pragma once
// When a line's poll loop last showed progress (an exchange ended, a wait
// ticked, the line was tried): the watchdog reads it from another thread.

#include <atomic>
#include <chrono>
#include <limits>

class LineProgress {
public:
    using Clock = std::chrono::steady_clock;

    LineProgress() { mark(); }
    void mark() { last_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed); }
    // The loop ended as it should (its rounds are done): no longer watched.
    void finish() { last_.store(std::numeric_limits<Clock::rep>::max(), std::memory_order_relaxed); }
    Clock::time_point last() const
    {
        return Clock::time_point(Clock::duration(last_.load(std::memory_order_relaxed)));
    }

private:
    std::atomic<Clock::rep> last_{0};
};
