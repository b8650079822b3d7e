// tundrel-host simulate: serves a simulated unit until Ctrl-C or SIGTERM, for
// a poll or write from another program, or from tundrel-host itself.

#include "commands.h"
#include "line_options.h"
#include "session.h"
#include "stop_signal.h"
#include "unit_options.h"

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
    // A copy, so that adding the unit's options leaves endpoint_options as it is.
    std::set<std::string> names = endpoint_options;
    names.insert(unit_options.begin(), unit_options.end());
    const Options options(argc, argv, names, {"help"});
    // Answered before the endpoint is asked for, so that --help works alone.
    if (options.has("help")) {
        std::cout << usage;
        return 0;
    }
    if (!options.positional().empty())
        throw UsageError("simulate takes no argument '" + options.positional()[0] + "'");
    const std::optional<hostrt::Endpoint> endpoint = read_endpoint(options);
    if (!endpoint)
        throw UsageError("simulate needs --tcp [HOST]:PORT or --rtu DEVICE");
    // From here on the name means this run's settings and hides the set of option names used
    // above.
    sim::Options unit_options = read_unit_options(options);
    unit_options.endpoint = *endpoint;
    // Kept apart because unit_options is moved into the simulator before the message below names
    // the slave.
    const int slave = read_slave(options);
    unit_options.slave = slave;

    // Made before the unit and therefore destroyed after it, so it is there for the unit's whole
    // life.
    const StopSignal stop;
    sim::Simulator unit(std::move(unit_options));
    // The unit is asked for its endpoint because with port 0 the options do not hold the port
    // taken.
    say() << "simulated unit (slave " << slave << ") listening on "
          << hostrt::describe(unit.endpoint()) << "; Ctrl-C stops it\n";
    stop.wait();
    unit.stop();
    say() << "stopped after " << unit.requests() << " requests\n";
    // Ctrl-C gives 128 + 2 = 130, SIGTERM 128 + 15 = 143.
    return stop.exit_status();
}
