// tundrel-host simulate: serves simulated units on one line until Ctrl-C or
// SIGTERM, for a poll or write from another program, or from tundrel-host
// itself.

#include "commands/commands.h"
#include "hosting/session.h"
#include "hosting/stop_signal.h"
#include "options/line_options.h"
#include "options/simulator_options.h"

#include "sim/simulator.h"

#include <algorithm>
#include <iostream>

namespace {

// The parts on addresses and simulator behaviour come from functions, so only the options
// particular to this command are described here.
const std::string usage =
    std::string(
        "usage: tundrel-host simulate (--tcp [HOST]:PORT | --rtu DEVICE) [options]\n"
        "Serves simulated units until Ctrl-C: running units whose measurements\n"
        "drift. HOST defaults to 127.0.0.1; port 0 takes a free port. The address\n"
        "it listens on is printed on standard error. Ctrl-C ends it with exit\n"
        "status 130, SIGTERM with 143, as for poll. A serial device that goes away\n"
        "is said once and opened again every second until it is back.\n"
        "\n"
        "  --rtu DEVICE ...       as for poll: --baud, --parity, --data-bits, --stop-bits\n"
        "  --slave ID             the unit's address, 1 to 247 (default 1)\n"
        "  --slaves LIST          several units on the line, each with its own values,\n"
        "                         e.g. 1-8 or 1,3,7; the unit at the k-th address\n"
        "                         (from 0) drifts from seed N+k\n") +
    slave_usage() +
    "A request for an address no unit has goes unanswered on RTU; over TCP it\n"
    "gets exception 11 (gateway target failed to respond), as from a gateway.\n"
    "Every unit takes the options below, each counting its own requests:\n" +
    simulator_usage();

}  // namespace

int run_simulate(int argc, char** argv)
{
    // Joins three shared sets of option names and adds the one that only this command has.
    std::set<std::string> names = endpoint_options;
    names.insert(simulator_option_names.begin(), simulator_option_names.end());
    names.insert(slave_option_names.begin(), slave_option_names.end());
    names.insert("slaves");
    const CommandLine options(argc, argv, names, {"help"});
    if (options.has("help")) {
        std::cout << usage << exit_status_usage;
        return 0;
    }
    if (!options.positional().empty())
        throw UsageError("simulate takes no argument '" + options.positional()[0] + "'");
    const std::optional<hostrt::Endpoint> endpoint = read_endpoint(options);
    if (!endpoint)
        throw UsageError("simulate needs --tcp [HOST]:PORT or --rtu DEVICE");
    if (options.has("slave") && options.has("slaves"))
        throw UsageError("give either --slave or --slaves, not both");
    // A single address becomes a list of one, so that everything below handles one unit and
    // several in the same way.
    const std::vector<int> slaves = options.has("slaves")
                                        ? slave_list(options.get("slaves"), "slaves")
                                        : std::vector<int>{read_slave(options)};
    // Looks for each address among those before it; std::find returns at itself when there is
    // none. For 1,3,1 the third entry finds the first and is refused, as two units cannot share an
    // address on one line.
    for (auto at = slaves.begin(); at != slaves.end(); ++at)
        if (std::find(slaves.begin(), at, *at) != at)
            throw UsageError("--slaves names " + std::to_string(*at) + " twice");
    // Filled in completely before the simulator is made, because the options are moved into it and
    // must not be used here afterwards.
    sim::Options simulated = read_simulator_options(options, slaves);
    simulated.endpoint = *endpoint;
    simulated.report = [](const std::string& what) { say() << what << "\n"; };

    // Declared before the simulator and therefore destroyed after it, so the stop handling is
    // there for the simulator's whole life.
    const StopSignal stop;
    sim::Simulator units(std::move(simulated));
    std::string addresses;
    for (const int slave : slaves)
        addresses += (addresses.empty() ? "" : ",") + std::to_string(slave);
    // Names the endpoint the simulator reports, not the one from the options: with port 0 the real
    // port is known only once it is listening.
    say() << (slaves.size() == 1 ? "simulated unit (slave " : "simulated units (slaves ")
          << addresses << ") listening on " << hostrt::endpoint_text(units.endpoint())
          << "; Ctrl-C stops it\n";
    // This thread does nothing further until a stop is requested; the units answer meanwhile
    // without it.
    stop.wait();
    // Stopped before the count is read, so that the number printed is the final one.
    units.stop();
    say() << "stopped after " << units.requests() << " requests\n";
    // A stop request is the regular end of this command, so a normal run gives 130 or 143 and not
    // 0.
    return stop.exit_status();
}
