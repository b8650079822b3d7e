#pragma once
// What the poll loop tells the outlets that watch it (MQTT, the HTTP server):
// each unit's round outcomes with their snapshots, each change of a line's
// state and of a unit's reachability. Called from the thread of each line:
// an observer is thread-safe, returns at once and never waits for a peer.

#include "bus/line_driver.h"

#include <json/value.h>

#include <chrono>
#include <memory>
#include <string>

// A unit of the site as every outlet names it. Its name, unique in the site
// and safe as a topic level, metric label and folder name, is its key
// everywhere; a site of one unit given on the command line is named after its
// data id.
struct UnitRef {
    std::string name;
    int data_id;
    std::string line;  // the line it is on, as log lines name it
};

struct RoundView {
    const UnitRef& unit;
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
    // false: the unit is marked unreachable after its failed rounds (or its
    // line is down); true: its next complete round.
    virtual void unit_changed(const UnitRef& unit, bool reachable) = 0;
};
