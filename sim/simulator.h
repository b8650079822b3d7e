#pragma once
// Simulated units on one line: serves each unit's Modbus map, at its own slave
// address (unit id over TCP), on a TCP port or a serial device from a
// background thread, from construction until stop(). Each unit has its own
// values, scenario and misbehaviour. Tests and the stand-in host embed it:
//
//     sim::Options options;                      // 127.0.0.1, a free port, slave 1
//     options.units[0].misbehaviour.misbehaviours.push_back({sim::Misbehaviour::Kind::drop, {3}});
//     sim::Simulator unit(std::move(options));
//     hostrt::ModbusLine line(unit.endpoint());  // request 3 goes unanswered
//     unit.set(sim::Table::input_register, 7, 300);
//
// A request for an address no unit has goes unanswered on RTU, as on a bus;
// over TCP it is answered as a gateway answers for a unit that is not there,
// with exception 11 (gateway target device failed to respond).

#include "runtime/modbus_endpoint.h"
#include "sim/link.h"
#include "sim/misbehaviour.h"
#include "sim/running_unit.h"
#include "sim/scenario.h"
#include "sim/unit_state.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

// One unit on the line.
struct UnitOptions {
    int slave = 1;
    std::uint32_t seed = 1;  // of the drifting measurements
    Scenario scenario;
    MisbehaviourPlan misbehaviour;
};

struct Options {
    hostrt::Endpoint endpoint = hostrt::TcpAddress{"127.0.0.1", 0};
    std::chrono::milliseconds tick{
        1000};  // how often measurements drift; 0 holds every value still
    std::vector<UnitOptions> units = std::vector<UnitOptions>(1);  // at distinct addresses
    // Told what befalls the line (a serial device gone, and back); may be empty.
    std::function<void(const std::string&)> report;
};

class Simulator {
public:
    // Opens the endpoint, runs the scenarios' actions at 0 and starts serving;
    // throws std::runtime_error naming the endpoint when it cannot open it,
    // std::invalid_argument for no unit or two at one address.
    explicit Simulator(Options options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Returns once serving has ended; an answer held back by a delay is not sent.
    void stop();

    // Where masters reach it; a TCP port 0 is resolved to the port it got.
    const hostrt::Endpoint& endpoint() const { return link_->endpoint(); }

    // The values of the first unit, safe from any thread; see UnitState.
    std::uint16_t get(Table table, unsigned address) const
    {
        return state(first_slave()).get(table, address);
    }
    void set(Table table, unsigned address, std::uint16_t value)
    {
        state(first_slave()).set(table, address, value);
    }
    // The values of the unit at `slave`; throws std::out_of_range for an
    // address no unit has.
    UnitState& state(int slave) const;

    // Requests received for all units so far, and for the one at `slave`.
    unsigned requests() const;
    unsigned requests(int slave) const;

    // From its next request on, the unit at `slave` misbehaves by this plan
    // instead (its requests go on counting); safe from any thread.
    void misbehave(int slave, MisbehaviourPlan plan);
    // Answers a delay misbehaviour held back, sent so far, by every unit.
    unsigned late_answers() const { return late_answers_; }

private:
    struct Unit;
    Unit& unit(int slave) const;
    int first_slave() const;
    void serve();
    int advance();
    void receive();
    void answer(Unit& unit, const std::uint8_t* request, int length);
    bool pause(std::chrono::milliseconds span);
    void reopen();

    Options options_;
    std::vector<std::unique_ptr<Unit>> units_;
    std::unique_ptr<Link> link_;
    int wake_[2] = {-1, -1};  // written once to stop the thread
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point next_tick_;
    std::chrono::steady_clock::time_point next_reopen_;
    std::atomic<unsigned> late_answers_{0};
    std::thread thread_;
};

}  // namespace sim
