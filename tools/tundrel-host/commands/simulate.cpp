// tundrel-host simulate: serves a simulated unit until Ctrl-C or SIGTERM, for
// a poll or write from another program, or from tundrel-host itself.

#include "commands/commands.h"
#include "hosting/session.h"
#include "hosting/stop_signal.h"
#include "options/line_options.h"
#include "options/simulator_options.h"

#include "sim/simulator.h"

#include <iostream>

namespace {

const std::string usage = std::string(
    "usage: tundrel-host simulate (--tcp [HOST]:PORT | --rtu DEVICE) [options]\n"
    "Serves a simulated unit until Ctrl-C: a running unit whose measurements\n"
    "drift. HOST defaults to 127.0.0.1; port 0 takes a free port. The address\n"
    "it listens on is printed on standard error. Ctrl-C ends it with exit\n"
    "status 130, SIGTERM with 143, as for poll.\n"
    "\n"
    "  --rtu DEVICE ...       as for poll: --baud, --parity, --data-bits, --stop-bits\n"
    "  --slave ID             the unit's address, 1 to 247 (default 1); on RTU it\n"
    "                         leaves requests for other addresses unanswered\n") +
    unit_usage;

}  // namespace

int run_simulate(int argc, char** argv)
{
    std::set<std::string> names = endpoint_options;
    names.insert(simulator_option_names.begin(), simulator_option_names.end());
    const Options options(argc, argv, names, {"help"});
    if (options.has("help")) {
        std::cout << usage << exit_status_usage;
        return 0;
    }
    if (!options.positional().empty())
        throw UsageError("simulate takes no argument '" + options.positional()[0] + "'");
    const std::optional<hostrt::Endpoint> endpoint = read_endpoint(options);
    if (!endpoint)
        throw UsageError("simulate needs --tcp [HOST]:PORT or --rtu DEVICE");
    sim::Options simulator_option_names = read_simulator_options(options);
    simulator_option_names.endpoint = *endpoint;
    const int slave = read_slave(options);
    simulator_option_names.slave = slave;

    const StopSignal stop;
    sim::Simulator unit(std::move(simulator_option_names));
    say() << "simulated unit (slave " << slave << ") listening on "
          << hostrt::describe(unit.endpoint()) << "; Ctrl-C stops it\n";
    stop.wait();
    unit.stop();
    say() << "stopped after " << unit.requests() << " requests\n";
    return stop.exit_status();
}
