// tundrel-host poll: polls a unit through the plug-in round after round, as
// the gateway's host does, and tells how each round went.

#include "commands.h"
#include "line_driver.h"
#include "line_options.h"
#include "round_report.h"
#include "session.h"
#include "site_file.h"
#include "stop_signal.h"
#include "unit_options.h"

#include "runtime/host_runtime.h"
#include "sim/simulator.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>

namespace {

constexpr double default_interval_s = 5;
// 86400 seconds, the upper limit for --interval.
constexpr long long max_interval_s = 24 * 60 * 60;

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
    "  --plugin PATH          the plug-in (default: tundrel.so next to this program)\n"
    "\n"
    "The built-in simulated unit takes:\n" + unit_usage + "\n"
    "Ctrl-C ends the poll after the current exchange, with exit status 130.\n";

// {"event": "round", "round": 2, "complete": false, "ms": 503, "failed_at": 5,
//  "request": "holding registers 253-309", "error": "Connection timed out"}
Json::Value round_event(int round, const Exchanges& done)
{
    Json::Value event(Json::objectValue);
    event["event"] = "round";
    event["round"] = round;
    event["complete"] = done.complete();
    event["ms"] = static_cast<Json::Int64>(done.duration.count());
    // The failure members and "stopped" are written only when they apply, so a reader of the log
    // must expect them to be absent.
    if (done.failed) {
        event["failed_at"] = done.failed_at;
        event["request"] = describe(done.failed->request);
        event["error"] = done.failed->what();
    }
    if (done.stopped)
        event["stopped"] = true;
    return event;
}

}  // namespace

int run_poll(int argc, char** argv)
{
    std::set<std::string> names = session_options;
    names.insert(line_options.begin(), line_options.end());
    names.insert(unit_options.begin(), unit_options.end());
    names.insert({"interval", "rounds", "config"});
    Options options(argc, argv, names, {"help"});
    if (options.has("help")) {
        std::cout << usage;
        return 0;
    }
    // The file's values have to be merged in before the options are read below, or those reads
    // would miss them.
    if (options.has("config"))
        options.add_defaults(read_site_file(options.get("config")));
    if (!options.positional().empty())
        throw UsageError("poll takes no argument '" + options.positional()[0] + "'");
    const LineChoice line = read_line(options);
    if (line.endpoint && has_unit_options(options))
        throw UsageError("--scenario, --seed and the fault options shape the built-in simulated "
                         "unit; they do not go with --rtu or --tcp");
    const double interval_s = options.real("interval", default_interval_s);
    // Tested before the conversion to clock ticks further down, where a huge number of seconds
    // would not fit the clock's integer count.
    if (interval_s > max_interval_s)
        throw UsageError("--interval must be at most " + std::to_string(max_interval_s) +
                         " seconds, a day");
    // 0 stands for "no limit" inside this function. An explicit --rounds 0 is therefore refused,
    // or it would poll without end instead of not at all.
    const long long rounds = options.number("rounds", 0);
    if (options.has("rounds") && rounds < 1)
        throw UsageError("--rounds must be 1 or more");
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(interval_s));

    // Declared ahead of the driver and the session, so it is destroyed after them and the
    // simulated unit is there for as long as they are. It stays null when the options name a real
    // line.
    std::unique_ptr<sim::Simulator> built_in;
    if (!line.endpoint) {
        sim::Options unit = read_unit_options(options);
        // The simulated unit gets the slave number chosen for the line, so that the number polled
        // and the number it has agree.
        unit.slave = line.slave;
        built_in = std::make_unique<sim::Simulator>(std::move(unit));
        say() << "no --rtu or --tcp: polling the built-in simulated unit on "
              << hostrt::describe(built_in->endpoint()) << "\n";
    }
    // Dereferencing line.endpoint holds here: built_in is null only when line.endpoint has a
    // value.
    const hostrt::Endpoint endpoint = built_in ? built_in->endpoint() : *line.endpoint;

    const StopSignal stop;
    LineDriver driver(endpoint, line, stop);
    Session session(options);
    RoundReport report;
    int unfinished = 0;
    // With rounds at 0 the first half of the condition keeps the loop going, and only a stop ends
    // it.
    for (int round = 1; rounds == 0 || round <= rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        const Exchanges done = driver.poll_round(*session.device());
        // The stand-in host keeps every call until told otherwise.
        hostrt::clear_calls(*session.device());
        // A snapshot is recorded only for a completed round. An unfinished one is counted for the
        // exit status and polling goes on with the next round.
        if (done.complete()) {
            for (const std::string& text : report.completed(round, done, session.record_snapshot()))
                say() << text << "\n";
        } else {
            ++unfinished;
            say() << RoundReport::unfinished(round, done) << "\n";
        }
        session.log().write(round_event(round, done));
        // Leaves before the wait, so the last round is not followed by an idle interval. round
        // starts at 1 and so does not match the 0 of an unlimited run.
        if (round == rounds)
            break;
        // Measured from the start of the round: with an interval of 5 s, a round of 2 s leaves 3 s
        // to wait. A round of 7 s leaves -2 s, raised to 0, so the next one starts at once. Lost
        // time is not made up, because start is taken anew each round. wait_for is called even
        // with 0, so a stop is noticed with back-to-back rounds too.
        const auto left = start + interval - std::chrono::steady_clock::now();
        if (!stop.wait_for(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left),
                                    std::chrono::milliseconds(0))))
            break;
    }
    // Asked before the count of unfinished rounds, so a requested stop decides the exit status
    // whether rounds failed or not, also when it came during the last round.
    if (stop.requested()) {
        say() << "stopped\n";
        return stop.exit_status();
    }
    return unfinished == 0 ? 0 : 1;
}
