#pragma once
// What the poll loop tells the outlets that watch it (MQTT, the HTTP server):
// each round's outcome with its snapshot, and each change of the line state.
// Called on the poll thread; an observer must return at once and never wait
// for a peer.

#include "bus/line_driver.h"

#include <json/value.h>

#include <chrono>
#include <memory>

struct RoundView {
    int round;
    const Exchanges& exchanges;
    // The snapshot of a completed round, shared read-only with every
    // observer; null for an unfinished round or when the plug-in gave none.
    std::shared_ptr<const Json::Value> snapshot;
    std::chrono::system_clock::time_point finished;
};

class LineObserver {
public:
    virtual ~LineObserver() = default;
    // true: the line to the unit is open; false: it is lost.
    virtual void line_changed(bool up) = 0;
};

class RoundObserver : public LineObserver {
public:
    virtual void round_done(const RoundView& round) = 0;
};
