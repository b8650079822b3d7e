#pragma once
// What the poll loops tell the outlets that watch them (MQTT, the HTTP
// server): each unit's rounds with their snapshots, each change of a unit's
// reachability and of a line's state, and the line's own figures. Called on
// the poll threads, one per line, so from several threads at once: an
// observer is thread-safe, returns at once and never waits for a peer.

#include "vocabulary/exchanges.h"

#include <json/value.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace vocab {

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
    // The register image the plug-in saved in a completed round, for the
    // observers that answer from it; null otherwise.
    std::shared_ptr<const std::string> image = nullptr;
};

// What a line did since polling started.
struct LineFigures {
    long long exchanges = 0;
    long long failed_exchanges = 0;
    double busy_s = 0;     // time spent in exchanges
    double elapsed_s = 0;  // since polling started
    // Rounds of its units that could not start within their step because
    // the line was busy: the line is over-subscribed when this grows.
    long long missed_rounds = 0;
    // By unit: its rounds whose own exchanges took longer than its
    // interval. Such a unit is slow, not the line over-subscribed.
    std::map<std::string, long long> slow_rounds;
};

class LineObserver {
public:
    virtual ~LineObserver() = default;
    // line: as UnitRef::line names it. true: the line is open; false: lost.
    virtual void line_changed(const std::string& line, bool up) = 0;
};

class RoundObserver : public LineObserver {
public:
    virtual void round_done(const RoundView& round) = 0;
    // false once the unit failed the rounds in a row that make it
    // unreachable; true at its next complete round.
    virtual void unit_changed(const UnitRef& unit, bool reachable) = 0;
};

}  // namespace vocab
