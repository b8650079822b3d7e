#pragma once
// What the HTTP outlet shows, kept from the rounds the poll loop reports:
// the latest snapshot, since when each alarm is active, the line state and
// an hour of trend readings; and apart from them, the round counters that
// /metrics gives. Written on the poll thread, read on the server's threads.

#include "vocabulary/round_observer.h"
#include "outlets/round_counters.h"

#include <json/value.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

// The readings the trend plot shows, in plot order.
extern const char* const trend_signals[4];

struct TrendPoint {
    std::chrono::system_clock::time_point time;
    std::array<double, std::size(trend_signals)> values;  // NaN where the snapshot had none
    bool gap = false;  // no reading: the unit stopped answering here
};

struct LiveData {
    std::shared_ptr<const Json::Value> snapshot;  // of the latest completed round
    std::optional<std::chrono::system_clock::time_point> snapshot_time;
    std::map<std::string, std::chrono::system_clock::time_point> active_since;  // alarm name
    std::optional<bool> line_up;  // unknown until the first round ends
    bool reachable = true;        // false while the unit is only probed
    // Since when line_up and reachable are what they are: the start until
    // either changes.
    std::chrono::system_clock::time_point state_since = std::chrono::system_clock::now();
    Json::Value last_round;       // as the NDJSON "round" line; null before the first
    std::deque<TrendPoint> trend;  // oldest first, at most an hour
};

class LiveState : public vocab::RoundObserver {
public:
    void round_done(const vocab::RoundView& round) override;
    void line_changed(const std::string& line, bool up) override;
    void unit_changed(const vocab::UnitRef& unit, bool reachable) override;

    // Copies, taken under the lock.
    LiveData view() const;
    RoundCounters counters() const;

private:
    // Under the lock: the unit's line or reachability became answering.
    void changed(bool answering);

    mutable std::mutex mutex_;
    LiveData data_;
    RoundCounters counters_;
};
