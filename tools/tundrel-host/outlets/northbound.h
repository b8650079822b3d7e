#pragma once
// The outlets `poll` feeds besides its own lines: the HTTP server (metrics
// and the live page) and MQTT. Each is off unless its option asks for it.

#include "hosting/round_observer.h"
#include "options/options.h"
#include "outlets/live_state.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

class HttpOutlet;
class MqttOutlet;
struct RegisterWrite;

class Northbound : public LineObserver {
public:
    // Starts what the options ask for and tells where on standard error.
    explicit Northbound(const Options& options);
    ~Northbound() override;

    // snapshot: the document of a completed round, read during the call
    // only; the outlets that run get a copy of their own.
    void round_done(int round, const Exchanges& exchanges, const Json::Value* snapshot);
    void line_changed(bool up) override;

    // Register writes asked for over MQTT, to be made between rounds, and
    // where their outcomes go.
    std::vector<RegisterWrite> take_writes();
    void write_done(const RegisterWrite& write, const std::string& outcome);

private:
    LiveState live_;
    std::unique_ptr<HttpOutlet> http_;
    std::unique_ptr<MqttOutlet> mqtt_;
};

extern const std::set<std::string> northbound_options;
extern const std::set<std::string> northbound_flags;
extern const char northbound_usage[];
