#pragma once
// A simulated unit on either transport, and where a master reaches it: over
// TCP on a free loopback port, over RTU at the far end of a null modem.

#include "null_modem.h"
#include "runtime/modbus_endpoint.h"
#include "sim/simulator.h"

#include <chrono>
#include <memory>
#include <ostream>

enum class Transport { tcp, rtu };

inline std::ostream& operator<<(std::ostream& out, Transport transport)
{
    return out << (transport == Transport::tcp ? "tcp" : "rtu");
}

// Options of a unit whose values only change when told to.
inline sim::Options still_unit(sim::MisbehaviourPlan misbehaviour = {})
{
    sim::Options options;
    options.tick = std::chrono::milliseconds(0);
    options.units.front().misbehaviour = std::move(misbehaviour);
    return options;
}

struct SimulatedLine {
    explicit SimulatedLine(Transport transport, sim::Options options = still_unit())
    {
        if (transport == Transport::rtu) {
            modem = std::make_unique<NullModem>();
            options.endpoint = hostrt::SerialLine{modem->first()};
            master_end = hostrt::SerialLine{modem->second()};
        }
        unit = std::make_unique<sim::Simulator>(std::move(options));
        if (transport == Transport::tcp)
            master_end = unit->endpoint();
    }

    std::unique_ptr<NullModem> modem;  // first in, last out: outlives the unit on it
    std::unique_ptr<sim::Simulator> unit;
    hostrt::Endpoint master_end;
};
