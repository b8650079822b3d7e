#pragma once
// The outlets `poll` feeds besides its own lines: the HTTP server (metrics
// and the live page) and MQTT, for every unit of the site. Each is off
// unless its option asks for it.

#include "hosting/round_observer.h"
#include "options/options.h"
#include "outlets/live_state.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class HttpOutlet;
class MqttOutlet;
struct RegisterWrite;

class Northbound : public LineObserver {
public:
    // A unit is marked unreachable after this many failed rounds in a row,
    // and at once when its line is down (no round can be made).
    static constexpr int unreachable_after_failed_rounds = 3;

    // Starts what the options ask for, for these units, and tells where on
    // standard error.
    Northbound(const Options& options, std::vector<UnitRef> units);
    ~Northbound() override;

    // snapshot: the document of a completed round, read during the call
    // only; the outlets that run get a copy of their own.
    void round_done(const UnitRef& unit, int round, const Exchanges& exchanges, const Json::Value* snapshot);
    void line_changed(bool up) override;

    // Register writes asked for over MQTT, of every unit, to be made between
    // exchanges on each one's line, and where their outcomes go. A write
    // whose deadline passes before it is made is answered "expired".
    std::vector<RegisterWrite> take_writes();
    void write_done(const RegisterWrite& write, const std::string& outcome);

private:
    // Called with reachability_mutex_ held.
    void unit_changed(const UnitRef& unit, bool reachable);

    const std::vector<UnitRef> units_;
    std::mutex reachability_mutex_;  // the lines of a site report from their own threads
    std::map<std::string, int> failed_rounds_;  // by unit name, in a row
    std::map<std::string, bool> reachable_;     // by unit name, once known
    LiveState live_;
    std::unique_ptr<HttpOutlet> http_;
    std::unique_ptr<MqttOutlet> mqtt_;
};

extern const std::set<std::string> northbound_options;
extern const std::set<std::string> northbound_flags;
extern const char northbound_usage[];
