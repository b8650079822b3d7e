// tundrel-host poll: polls a unit through the plug-in round after round, as
// the gateway's host does, and tells how each round went.

#include "bus/line_backoff.h"
#include "bus/line_driver.h"
#include "commands/commands.h"
#include "hosting/history_writer.h"
#include "hosting/register_write.h"
#include "hosting/round_report.h"
#include "hosting/service_notifier.h"
#include "hosting/session.h"
#include "hosting/stop_signal.h"
#include "options/line_options.h"
#include "options/simulator_options.h"
#include "outlets/mqtt_outlet.h"
#include "outlets/northbound.h"
#include "site/site_file.h"

#include "runtime/host_runtime.h"
#include "sim/simulator.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr double default_interval_s = 5;
constexpr long long max_interval_s = 24 * 60 * 60;
// How long a write asked for over MQTT waits at most for the poll loop.
constexpr std::chrono::milliseconds write_look(100);

const std::string usage = std::string(
    "usage: tundrel-host poll [LINE] [options]\n"
    "Polls a unit through the plug-in round after round, as the gateway's host\n"
    "does. It writes a line per round, and per alarm that comes or goes, to\n"
    "standard error; the plug-in's own log lines go to standard output.\n"
    "Without LINE it polls the built-in simulated unit.\n"
    "\n"
    "LINE:\n") + line_usage + "\n"
    "options:\n"
    "  --config FILE          a site file: these options in YAML (see the example\n"
    "                         site.yaml); options given here override it\n"
    "  --interval SECONDS     from the start of a round to the next (default 5;\n"
    "                         0: back to back)\n"
    "  --rounds N             stop after N rounds, exit 0 only if all completed\n"
    "                         (default: poll until Ctrl-C)\n"
    "  --out FILE             NDJSON: each call of the plug-in into the host, a\n"
    "                         snapshot after each completed round and a \"round\"\n"
    "                         line after each round\n"
    "  --settings FILE        the device's JSON settings object\n"
    "  --dir DIR              the device's working directory (rule files: DIR/ini/)\n"
    "  --data-id N            the device's data id (default 1)\n"
    "  --plugin PATH          the plug-in (default: tundrel.so next to this program,\n"
    "                         else ../lib/tundrel/tundrel.so from it)\n"
    "  --history DIR          keep each completed round's register image as a file\n"
    "                         in DIR, for replay\n"
    "  --history-keep N       keep the newest N images (default 0: all)\n"
    + northbound_usage + "\n"
    "The built-in simulated unit takes:\n" + unit_usage + "\n"
    "Without --rounds a line that is missing, refused or lost is reported\n"
    "(\"line down: REASON\"), tried again after 1 s, 2 s, ... up to every 30 s\n"
    "and reported again once it is back (\"line up\").\n"
    "Ctrl-C ends the poll after the current exchange, with exit status 130.\n";

// The line to the unit. Without --rounds it is never given up: a line that
// cannot be opened, or is lost in a round, is reported down once and
// reopened with back-off until it is back.
class KeptLine {
public:
    KeptLine(const hostrt::Endpoint& endpoint, const LineChoice& choice, const StopSignal& stop,
             bool persistent, LineObserver& observer)
        : endpoint_(endpoint), choice_(choice), stop_(stop), persistent_(persistent), observer_(observer)
    {
        try {
            driver_.emplace(endpoint_, choice_, stop_);
            observer_.line_changed(true);
        } catch (const std::runtime_error& e) {
            if (!persistent_)
                throw;
            down_reason_ = e.what();
        }
    }

    // Says that the line is down, when it could not be opened at the start:
    // that was the first exchange tried.
    void report_start(Session& session, ServiceNotifier& service)
    {
        if (driver_)
            return;
        report_down(down_reason_, session, service);
        service.ready();
    }

    // The driver of the open line, reopened first if it was lost; nullptr
    // when a stop was asked for before the line came back.
    LineDriver* open(Session& session, ServiceNotifier& service)
    {
        while (!driver_) {
            if (!service.wait(stop_, backoff_.next()))
                return nullptr;
            try {
                driver_.emplace(endpoint_, choice_, stop_);
            } catch (const std::runtime_error&) {
                continue;
            }
            say() << "line up: " << hostrt::describe(endpoint_) << "\n";
            observer_.line_changed(true);
            session.log().write(line_event("up", {}));
            service.status("line up: " + hostrt::describe(endpoint_));
        }
        return &*driver_;
    }

    // The driver of the line while it is open.
    LineDriver* current() { return driver_ ? &*driver_ : nullptr; }

    // Takes in how a round went: a lost line is closed and reported.
    void after_round(const Exchanges& done, Session& session, ServiceNotifier& service)
    {
        if (done.complete())
            backoff_.reset();
        if (!persistent_ || !done.failed || !done.failed->line_lost())
            return;
        driver_.reset();
        report_down(hostrt::describe(endpoint_) + ": " + done.failed->what(), session, service);
    }

private:
    // {"event": "line", "state": "down", "line": "tcp 127.0.0.1:502",
    //  "reason": "tcp 127.0.0.1:502: Connection refused"}
    Json::Value line_event(const char* state, const std::string& reason) const
    {
        Json::Value event(Json::objectValue);
        event["event"] = "line";
        event["state"] = state;
        event["line"] = hostrt::describe(endpoint_);
        if (!reason.empty())
            event["reason"] = reason;
        return event;
    }

    void report_down(const std::string& reason, Session& session, ServiceNotifier& service)
    {
        say() << "line down: " << reason << "\n";
        observer_.line_changed(false);
        session.log().write(line_event("down", reason));
        service.status("line down: " + reason);
    }

    const hostrt::Endpoint endpoint_;
    const LineChoice choice_;
    const StopSignal& stop_;
    const bool persistent_;
    LineObserver& observer_;
    std::optional<LineDriver> driver_;
    std::string down_reason_;
    LineBackoff backoff_;
};

// The register writes asked for over MQTT, each through the plug-in as an
// operator's write is, with its outcome sent back.
void make_writes(Northbound& northbound, Session& session, LineDriver& line)
{
    for (const RegisterWrite& write : northbound.take_writes()) {
        // Its deadline may pass while the writes before it are made.
        if (write.expired(std::chrono::steady_clock::now())) {
            northbound.write_done(write, "expired");
            continue;
        }
        const WriteResult written = write_registers(*session.device(), line, {write.address, write.value});
        hostrt::clear_calls(*session.device());
        say() << "holding register " << write.address << " set to " << write.value
              << " over MQTT: " << written.text() << "\n";
        northbound.write_done(write, written.text());
    }
}

std::unique_ptr<HistoryWriter> history_of(const Options& options)
{
    if (!options.has("history")) {
        if (options.has("history-keep"))
            throw UsageError("--history-keep needs --history");
        return nullptr;
    }
    const long long keep = options.number("history-keep", 0);
    if (keep < 0)
        throw UsageError("--history-keep must be 0 (all) or more");
    return std::make_unique<HistoryWriter>(options.get("history"), static_cast<std::size_t>(keep));
}

}  // namespace

int run_poll(int argc, char** argv)
{
    std::set<std::string> names = session_options;
    names.insert(line_options.begin(), line_options.end());
    names.insert(simulator_option_names.begin(), simulator_option_names.end());
    names.insert(northbound_options.begin(), northbound_options.end());
    names.insert({"interval", "rounds", "config", "history", "history-keep"});
    std::set<std::string> flags = northbound_flags;
    flags.insert("help");
    Options options(argc, argv, names, flags);
    if (options.has("help")) {
        std::cout << usage;
        return 0;
    }
    if (options.has("config"))
        options.add_defaults(read_site_file(options.get("config")));
    if (!options.positional().empty())
        throw UsageError("poll takes no argument '" + options.positional()[0] + "'");
    const LineChoice line = read_line(options);
    if (line.endpoint && has_simulator_options(options))
        throw UsageError("--scenario, --seed and the fault options shape the built-in simulated "
                         "unit; they do not go with --rtu or --tcp");
    const double interval_s = options.real("interval", default_interval_s);
    if (interval_s > max_interval_s)
        throw UsageError("--interval must be at most " + std::to_string(max_interval_s) +
                         " seconds, a day");
    const long long rounds = options.number("rounds", 0);
    if (options.has("rounds") && rounds < 1)
        throw UsageError("--rounds must be 1 or more");
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(interval_s));
    const std::unique_ptr<HistoryWriter> history = history_of(options);

    std::unique_ptr<sim::Simulator> built_in;
    if (!line.endpoint) {
        sim::Options unit = read_simulator_options(options);
        unit.slave = line.slave;
        built_in = std::make_unique<sim::Simulator>(std::move(unit));
        say() << "no --rtu or --tcp: polling the built-in simulated unit on "
              << hostrt::describe(built_in->endpoint()) << "\n";
    }
    const hostrt::Endpoint endpoint = built_in ? built_in->endpoint() : *line.endpoint;

    const StopSignal stop;
    ServiceNotifier service;
    const int data_id = static_cast<int>(options.number("data-id", 1));
    const UnitRef unit{std::to_string(data_id), data_id, hostrt::describe(endpoint)};
    Northbound northbound(options, {unit});
    KeptLine kept(endpoint, line, stop, rounds == 0, northbound);
    Session session(options);
    std::optional<std::string> saved;  // the image the plug-in saved in this round
    if (history)
        session.tap_calls([&saved](const hostrt::CallView& call) {
            if (std::string_view(call.name) == "SaveDeviceHistory")
                saved = std::string(call.bytes);
        });
    kept.report_start(session, service);
    RoundReport report;
    int unfinished = 0;
    for (int round = 1; rounds == 0 || round <= rounds; ++round) {
        LineDriver* const driver = kept.open(session, service);
        if (driver == nullptr)
            break;
        const auto start = std::chrono::steady_clock::now();
        saved.reset();
        const Exchanges done = driver->poll_round(*session.device());

        // The round is over: everything that tells of it, here.
        std::string status;
        const Json::Value* const snapshot = done.complete() ? &session.record_snapshot() : nullptr;
        if (snapshot) {
            const std::vector<std::string> lines = report.completed(round, done, *snapshot);
            for (const std::string& text : lines)
                say() << text << "\n";
            status = lines.front();
            if (saved)
                try {
                    history->store(*saved);
                } catch (const std::runtime_error& e) {
                    say() << "history: " << e.what() << "\n";
                }
        } else {
            ++unfinished;
            status = RoundReport::unfinished(round, done);
            say() << status << "\n";
        }
        Json::Value event = round_outcome(round, done);
        event["event"] = "round";
        session.log().write(event);
        northbound.round_done(unit, round, done, snapshot);
        service.status(status);
        service.ready();
        service.alive();
        // The stand-in host keeps every call until told otherwise.
        hostrt::clear_calls(*session.device());
        kept.after_round(done, session, service);

        if (round == rounds)
            break;
        // Writes asked for over MQTT go between rounds, looked for while waiting.
        bool waited = true;
        do {
            if (LineDriver* const open_line = kept.current())
                make_writes(northbound, session, *open_line);
            const auto left = start + interval - std::chrono::steady_clock::now();
            waited = service.wait(stop, std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(left),
                                                   std::chrono::milliseconds(0), write_look));
        } while (waited && std::chrono::steady_clock::now() < start + interval);
        if (!waited)
            break;
    }
    if (stop.requested()) {
        say() << "stopped\n";
        return stop.exit_status();
    }
    return unfinished == 0 ? 0 : 1;
}
