#pragma once
// The outlets `poll` feeds besides its own lines: the HTTP server (metrics
// and the live pages) and MQTT, for every unit of the site. Each is off
// unless its option asks for it. Called from the poll thread of every line.

#include "vocabulary/round_observer.h"
#include "options/command_line.h"
#include "outlets/site_state.h"
#include "site/site_plan.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

class HttpOutlet;
class LastRounds;
class ModbusServer;
class MqttOutlet;
namespace vocab {
struct RegisterWrite;
}

class Outlets : public vocab::RoundObserver {
public:
    // Starts what the options ask for, for these units, and tells where on
    // standard error.
    Outlets(const CommandLine& options, const std::vector<vocab::UnitRef>& units);
    ~Outlets() override;

    // round.snapshot: the document of a completed round, shared read-only.
    void round_done(const vocab::RoundView& round) override;
    void line_changed(const std::string& line, bool up) override;
    // From the bus schedule: the unit marked unreachable, or back.
    void unit_changed(const vocab::UnitRef& unit, bool reachable) override;
    void line_figures(const std::string& line, const vocab::LineFigures& figures);

    // Register writes asked for over MQTT, of every unit, to be made between
    // exchanges on each one's line, and where their outcomes go. A write
    // whose deadline passes before it is made is answered "expired".
    std::vector<vocab::RegisterWrite> take_writes();
    void write_done(const vocab::RegisterWrite& write, const std::string& outcome);

    // With --modbus-server, serves the site's units over Modbus TCP
    // (outlets/modbus_server.h) from here on; before polling starts.
    void serve_modbus(const CommandLine& options, const SitePlan& plan);
    // Whether an outlet answers from the units' register images
    // (RoundView::image).
    bool wants_images() const { return rounds_ != nullptr; }

private:
    SiteState site_;
    std::unique_ptr<HttpOutlet> http_;
    // One connection for every unit; none without --mqtt.
    std::unique_ptr<MqttOutlet> mqtt_;
    // Each unit's last complete round and the server answering from it; none
    // without --modbus-server.
    std::unique_ptr<LastRounds> rounds_;
    std::unique_ptr<ModbusServer> modbus_;
    // The AgentX sub-agent; none without --snmp.
    std::unique_ptr<vocab::RoundObserver> snmp_;
};

extern const std::set<std::string> outlet_options;
extern const std::set<std::string> outlet_flags;
std::string outlets_usage();
