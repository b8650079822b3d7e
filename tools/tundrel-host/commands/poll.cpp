// tundrel-host poll: polls the units of a site through the plug-in round
// after round, as the gateway's host does, and tells how each round went.

#include "bus/bus_line.h"
#include "commands/commands.h"
#include "hosting/history_writer.h"
#include "hosting/lost_output.h"
#include "hosting/plugin_log.h"
#include "hosting/service_notifier.h"
#include "hosting/session.h"
#include "hosting/stop_signal.h"
#include "options/defaults.h"
#include "options/line_options.h"
#include "site/line_capacity.h"
#include "options/simulator_options.h"
#include "outlets/mqtt_outlet.h"
#include "outlets/outlets.h"
#include "outlets/snmp_outlet.h"
#include "options/settings_check.h"
#include "site/secrets.h"
#include "site/site_file.h"
#include "site/site_plan.h"

#include "runtime/host_runtime.h"
#include "sim/simulator.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// How often the main thread hands writes to the lines and looks at their
// progress for the watchdog.
constexpr std::chrono::milliseconds look_period(100);
// A line's loop that showed no progress for this long beyond its longest
// exchange is stuck: the watchdog is no longer fed.
constexpr std::chrono::seconds stuck_margin(5);

// "1 s", "0.5 s".
std::string seconds_text(std::chrono::milliseconds wait)
{
    // The wait goes through double seconds so that fractions survive: 500 ms is 0.5, where whole
    // seconds would give 0.
    return default_text(std::chrono::duration<double>(wait).count()) + " s";
}

// The defaults are put in from the same constants the code uses, so the help follows when one of
// them changes.
const std::string usage = std::string(
    "usage: tundrel-host poll [LINE] [options]\n"
    "Polls a unit, or the units of a site file, through the plug-in round after\n"
    "round, as the gateway's host does. It writes a line per round, and per\n"
    "alarm that comes or goes, to standard error; the plug-in's own log lines go\n"
    "to standard output, or where --plugin-log says. Without LINE it polls the\n"
    "built-in simulated unit.\n"
    "\n"
    "LINE:\n") + line_usage() + "\n"
    "options:\n"
    "  --config FILE          a site file: these options in YAML, or its lines and\n"
    "                         units (see the example site.yaml); options given\n"
    "                         here override it for every unit; --rtu/--tcp replace\n"
    "                         the line of a site with one line\n"
    "  --interval SECONDS     from the start of a round to the next (default " +
    default_text(default_interval_s) + ";\n"
    "                         0: back to back)\n"
    "  --rounds N             stop after N rounds, exit 0 only if all completed\n"
    "                         (default: poll until Ctrl-C)\n"
    "  --out FILE             NDJSON: each call of the plug-in into the host, a\n"
    "                         snapshot after each completed round and a \"round\"\n"
    "                         line after each round\n"
    "  --settings FILE        the device's JSON settings object\n"
    "  --dir DIR              the device's working directory (rule files: DIR/ini/)\n"
    "  --data-id N            the device's data id (default " + std::to_string(default_data_id) + ")\n"
    "  --plugin PATH          the plug-in (default: tundrel.so next to this program,\n"
    "                         else ../lib/tundrel/tundrel.so from it)\n"
    "  --history DIR          keep each completed round's register image as a file\n"
    "                         in DIR (in DIR/UNIT for a site of several units),\n"
    "                         for replay\n"
    "  --history-keep N       keep the newest N images per unit (default " +
    std::to_string(default_history_keep) + ",\n"
    "                         a day at " + default_text(default_interval_s) + " s; 0: all)\n"
    "  --unreachable-after N  a unit failing N rounds in a row is only probed,\n"
    "                         with back-off, until it answers (default " +
    std::to_string(default_unreachable_after) + ")\n"
    + outlets_usage() + snmp_usage +
    "  --mqtt-password-file FILE  the broker's password, alone in FILE; else the\n"
    "                         systemd credential mqtt-password when there is one\n"
    "\n"
    "The built-in simulated unit takes:\n" + simulator_usage() + "\n"
    "Each line is polled on its own, one exchange at a time, its units by due\n"
    "time; with --rounds each unit has N rounds.\n"
    "Without --rounds a line that is missing, refused or lost is reported\n"
    "(\"line down: REASON\"), tried again after " + seconds_text(line_backoff_first) + ", " +
    seconds_text(2 * line_backoff_first) + ", ... up to every " + seconds_text(line_backoff_longest) + "\n"
    "and reported again once it is back (\"line up\"). With --rounds a lost line\n"
    "is tried again in the unit's next round, paced as an unreachable unit is.\n"
    "A serial device that another program holds is refused at start, either way.\n"
    "A write to --out or the history that fails is named and counted\n"
    "(tundrel_writes_lost_total on /metrics); polling goes on, and a run that\n"
    "lost any ends with exit status 1, stopped by a signal too.\n"
    "Ctrl-C ends the poll after the current exchange, with exit status 130.\n";

// Gives the unit's history writer, or null when no history directory is set; the null is handed on
// to BusUnit as it is. own_folder is true when the site has more than one unit, so that their
// images do not mix.
std::unique_ptr<HistoryWriter> history_of(const CommandLine& options, const vocab::UnitRef& unit,
                                          bool own_folder)
{
    if (!options.has("history"))
        return nullptr;
    const long long keep = options.number("history-keep", default_history_keep);
    // Checked before the cast to std::size_t below, which would turn -1 into a huge count.
    if (keep < 0)
        throw UsageError("--history-keep must be 0 (all) or more");
    // Each unit of several in a folder of its own; HistoryWriter says what
    // is wrong with the folder when the parent could not be made.
    if (own_folder)
        mkdir(absolute(options.get("history")).c_str(), 0755);
    // With --history h, unit "a" of several writes to h/a, and a single unit writes to h itself.
    const std::string dir = options.get("history") + (own_folder ? "/" + unit.name : "");
    return std::make_unique<HistoryWriter>(absolute(dir), static_cast<std::size_t>(keep));
}

// Every line's loop made progress within its longest exchange and a margin.
bool progressing(const std::vector<std::unique_ptr<BusLine>>& lines, std::chrono::milliseconds longest_timeout)
{
    // With a longest time-out of 1000 ms the limit is 2 * 1 s + 5 s = 7 s without a mark.
    const auto limit = 2 * longest_timeout + stuck_margin;
    const auto now = LineProgress::Clock::now();
    // One stuck line is enough to return false, however well the others run. A line that called
    // finish() has the largest possible time as its last mark, so the difference is negative and
    // it never counts as stuck.
    for (const std::unique_ptr<BusLine>& line : lines)
        if (now - line->progress().last() > limit)
            return false;
    return true;
}

}  // namespace

// Kept apart from run_poll so that a UsageError from anywhere in the run can be matched against
// the site file in one place.
static int poll_site(const CommandLine& command_line, const std::optional<SiteFile>& site);

int run_poll(int argc, char** argv)
{
    // These options take a value, while the flags collected below take none. An option added to
    // one of the shared sets is accepted here without a change.
    std::set<std::string> names = session_options;
    names.insert(line_options.begin(), line_options.end());
    names.insert(simulator_option_names.begin(), simulator_option_names.end());
    names.insert(outlet_options.begin(), outlet_options.end());
    names.insert({"interval", "rounds", "config", "history", "history-keep", "unreachable-after",
                  "plugin-log", "mqtt-password-file"});
    std::set<std::string> flags = outlet_flags;
    flags.insert(line_flags.begin(), line_flags.end());
    flags.insert("help");
    const CommandLine command_line(argc, argv, names, flags);
    if (command_line.has("help")) {
        std::cout << usage << exit_status_usage;
        return 0;
    }
    if (!command_line.positional().empty())
        throw UsageError("poll takes no argument '" + command_line.positional()[0] + "'");
    // Read outside the try below, so errors from reading the file itself do not pass through
    // blame_site_file.
    std::optional<SiteFile> site;
    if (command_line.has("config"))
        site = read_site_file(command_line.get("config"));
    try {
        return poll_site(command_line, site);
    } catch (const UsageError& e) {
        // A wrong value may come from the file rather than from what was typed, so the file gets
        // its chance to be named. If blame_site_file returns, or there is no site file, the
        // original error goes on unchanged.
        if (site)
            blame_site_file(e, command_line, *site);
        throw;
    }
}

// Sets up and runs the whole poll: it merges options and plan, opens the outlets and lines, loads
// the plug-in, starts the devices, then runs one thread per line while this thread passes on
// writes and feeds the watchdog. Locals are destroyed in reverse order, so what the lines use must
// be declared before them.
static int poll_site(const CommandLine& command_line, const std::optional<SiteFile>& site)
{
    // options holds the typed values together with the site's defaults. command_line stays
    // untouched beside it, as the check of --history-keep and plan_site need to know what was
    // really typed.
    CommandLine options = with_site_defaults(command_line, site ? &*site : nullptr);
    take_mqtt_password(options);
    // The file's history.keep waits for a history directory (the service
    // gives one); a --history-keep typed alone is a slip.
    if (command_line.has("history-keep") && !options.has("history"))
        throw UsageError("--history-keep needs --history");
    SitePlan plan = plan_site(command_line, site ? &*site : nullptr);
    const long long rounds = options.number("rounds", 0);
    // Zero stands for no limit inside the program, so has() is needed to tell a missing option
    // from a given 0, which is refused.
    if (options.has("rounds") && rounds < 1)
        throw UsageError("--rounds must be 1 or more");
    for (const LinePlan& line : plan.lines)
        if (const auto* serial = line.line.endpoint ? std::get_if<hostrt::SerialLine>(&*line.line.endpoint)
                                                    : nullptr) {
            // Only serial lines are checked, and a crowded one gets a warning; polling goes on.
            const std::string crowded = over_subscription(*serial, line.units);
            if (!crowded.empty())
                say() << "warning: " << crowded << "\n";
        }
    const bool any_line = std::any_of(plan.lines.begin(), plan.lines.end(),
                                      [](const LinePlan& line) { return line.line.endpoint.has_value(); });
    // One line with a real transport is enough to refuse these options, even when other lines of
    // the site would be simulated.
    if (any_line && has_simulator_options(options))
        throw UsageError("--scenario, --seed and the fault options shape the built-in simulated "
                         "unit; they do not go with --rtu or --tcp");

    // A line given no transport is served by built-in simulated units, one
    // for each unit on it.
    std::vector<std::unique_ptr<sim::Simulator>> built_in;
    std::vector<vocab::UnitRef> units;
    for (LinePlan& line : plan.lines) {
        if (!line.line.endpoint) {
            std::vector<int> slaves;
            for (const UnitPlan& unit : line.units)
                slaves.push_back(unit.slave);
            built_in.push_back(std::make_unique<sim::Simulator>(read_simulator_options(options, slaves)));
            // Filling in the simulator's endpoint here lets the code below treat every line alike.
            // built_in is declared before lines, so each simulator outlives the line connected to
            // it.
            line.line.endpoint = built_in.back()->endpoint();
            say() << (site && !site->lines.empty() ? "a line with no rtu or tcp: polling built-in simulated units on "
                                                   : "no --rtu or --tcp: polling the built-in simulated unit on ")
                  << hostrt::endpoint_text(*line.line.endpoint) << "\n";
        }
        for (UnitPlan& unit : line.units) {
            // Has to wait until the endpoint is settled, and has to come before the copy into
            // units, which the outlets are built from.
            unit.ref.line = hostrt::endpoint_text(*line.line.endpoint);
            units.push_back(unit.ref);
        }
    }
    const bool several = plan.unit_count() > 1;

    const StopSignal stop;
    ServiceNotifier service;
    Outlets outlets(options, units);
    outlets.serve_modbus(options, plan);
    const PluginLog plugin_log(options.get("plugin-log", "stdout"));
    EventLog log(absolute(options.get("out")));
    // One context serves every line, so all of them share the stop signal, the event log and the
    // outlets.
    BusContext context{stop, service, log, outlets, rounds, several};
    // Outlives the lines, which hold its devices.
    std::optional<Plugin> plugin;
    // Settings files the site file names are its own mistakes, said with
    // its line before any line is opened.
    for (const LinePlan& line : plan.lines)
        for (const UnitPlan& unit : line.units)
            if (!unit.settings_at.empty())
                try {
                    // The result is dropped, as this pass only looks for errors; the settings are
                    // read again below for use. Units without a settings_at are left to that
                    // second read, whose errors carry no site file position.
                    read_settings(absolute(unit.settings));
                } catch (const std::runtime_error& e) {
                    throw SiteFileError(unit.settings_at + "device settings: " + e.what());
                }
    // Lines first: a line out of reach is named before the plug-in is loaded.
    std::vector<std::unique_ptr<BusLine>> lines;
    for (const LinePlan& line : plan.lines)
        lines.push_back(std::make_unique<BusLine>(line.line, context));

    // Paths are taken before changing to the site's working directory.
    plugin.emplace(absolute(plugin_path(options.get("plugin"))));
    // settings and histories hold one entry per unit in plan order, across all lines. The loop
    // that starts the devices must walk the plan in the same order.
    std::vector<Json::Value> settings;
    std::vector<std::unique_ptr<HistoryWriter>> histories;
    for (const LinePlan& line : plan.lines)
        for (const UnitPlan& unit : line.units) {
            settings.push_back(read_settings(absolute(unit.settings)));
            for (const std::string& warning : settings_warnings(settings.back()))
                say() << "settings file " << unit.settings << ": warning: " << warning << "\n";
            histories.push_back(history_of(options, unit.ref, several));
        }
    // Must follow every call of absolute() above, as a relative path would otherwise be resolved
    // against the new directory. It comes before the devices start, so they already run in it.
    if (options.has("dir") && chdir(options.get("dir").c_str()) != 0)
        throw std::runtime_error("cannot change to " + options.get("dir") + ": " + std::strerror(errno));
    // Index into settings and histories; it is not reset between lines. With two units on the
    // first line, the first unit of the second line has index 2.
    std::size_t next = 0;
    for (std::size_t l = 0; l < plan.lines.size(); ++l)
        for (const UnitPlan& unit : plan.lines[l].units) {
            Plugin::Device device = start_device(*plugin, log, static_cast<unsigned>(unit.ref.data_id),
                                                 settings[next], options.get("dir"),
                                                 several ? unit.ref.name : std::string());
            // The device has taken what it keeps: a site of many units
            // would otherwise hold every parsed file for the whole run.
            settings[next] = Json::Value();
            // The device and the history writer move into the unit, which the line then owns;
            // histories[next] is null afterwards.
            lines[l]->add_unit(std::make_unique<BusUnit>(unit, std::move(device), std::move(histories[next]),
                                                         plan.unreachable_after));
            ++next;
        }

    // The site is loaded: polling starts now.
    std::vector<std::thread> threads;
    // Set to the full count before a thread starts. Counting up inside the threads could let the
    // loop below see 0 and end before they had begun.
    std::atomic<std::size_t> running{lines.size()};
    std::atomic<bool> failed{false};
    // Each thread refers to its element of lines, so lines must not change until the threads are
    // joined.
    for (const std::unique_ptr<BusLine>& line : lines)
        threads.emplace_back([&line, &running, &failed] {
            try {
                line->run();
            } catch (const std::exception& e) {
                // An exception leaving a thread's function would end the whole process. Caught
                // here, it stops only this line; the others poll on, and failed turns the final
                // exit status to 1.
                tell("error: line " + line->name() + ": " + e.what());
                failed = true;
            }
            // Reached after a caught exception too, so a failed line does not keep the main loop
            // waiting.
            --running;
        });
    // Sent only once the devices are started and the line threads created, so a failure during
    // setup never reports the service as ready.
    service.ready();
    service.status("polling " + std::to_string(plan.unit_count()) + " unit(s) on " +
                   std::to_string(lines.size()) + " line(s)");
    while (running > 0) {
        for (const vocab::RegisterWrite& write : outlets.take_writes()) {
            // any_of stops at the first line that takes the write, so a write goes to one line at
            // most.
            const bool taken = std::any_of(lines.begin(), lines.end(),
                                           [&](const std::unique_ptr<BusLine>& line) { return line->take_write(write); });
            // A write for an unknown unit is answered here, since no line will report on it.
            if (!taken)
                outlets.write_done(write, "refused: no unit " + write.unit);
        }
        // Feeding depends on all lines together: while one is stuck the watchdog gets nothing,
        // even though this thread still runs.
        if (progressing(lines, plan.longest_timeout()))
            service.alive();
        // Paces the loop, so a new write waits about 100 ms at most before it is handed to a line.
        // A false result ends the loop without waiting for running to reach 0.
        if (!stop.wait_for(look_period))
            break;
    }
    // The threads use lines, running and failed, which must outlive them; destroying a thread that
    // was not joined would also terminate the process. After the joins, unfinished() is read with
    // no line still at work.
    for (std::thread& thread : threads)
        thread.join();
    // A stop is judged before unfinished rounds, so rounds cut short by a signal do not count as a
    // failure of their own.
    if (stop.requested()) {
        say() << "stopped\n";
        // Output lost is the run's failure, however it ended.
        return any_output_lost() ? 1 : stop.exit_status();
    }
    int unfinished = 0;
    for (const std::unique_ptr<BusLine>& line : lines)
        unfinished += line->unfinished();
    // 0 needs all three: no line with unfinished rounds, no line ended by an exception and no
    // output lost.
    return unfinished == 0 && !failed && !any_output_lost() ? 0 : 1;
}
