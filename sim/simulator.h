#pragma once
// A simulated unit: serves the unit's Modbus map on a TCP port or a serial
// device from a background thread, from construction until stop(). Tests and
// the stand-in host embed it:
//
//     sim::Options options;                      // 127.0.0.1, a free port
//     options.faults.faults.push_back({sim::Fault::Kind::drop, {3}});
//     sim::Simulator unit(std::move(options));
//     hostrt::ModbusLine line(unit.endpoint());  // request 3 goes unanswered
//     unit.set(sim::Table::input_register, 7, 300);

#include "runtime/modbus_endpoint.h"
#include "sim/fault_plan.h"
#include "sim/link.h"
#include "sim/running_unit.h"
#include "sim/scenario.h"
#include "sim/unit_state.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace sim {

struct Options {
    hostrt::Endpoint endpoint = hostrt::TcpAddress{"127.0.0.1", 0};
    int slave = 1;  // on RTU, requests for another slave go unanswered
    std::uint32_t seed = 1;                // of the drifting measurements
    std::chrono::milliseconds tick{1000};  // how often they drift; 0 holds every value still
    Scenario scenario;
    FaultPlan faults;
};

class Simulator {
public:
    // Opens the endpoint, runs the scenario's actions at 0 and starts serving;
    // throws std::runtime_error naming the endpoint when it cannot open it.
    explicit Simulator(Options options);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Returns once serving has ended; an answer held back by a delay is not sent.
    void stop();

    // Where masters reach it; a TCP port 0 is resolved to the port it got.
    const hostrt::Endpoint& endpoint() const { return link_->endpoint(); }

    // The unit's values, safe from any thread; see UnitState.
    std::uint16_t get(Table table, unsigned address) const { return state_.get(table, address); }
    void set(Table table, unsigned address, std::uint16_t value)
    {
        state_.set(table, address, value);
    }

    // Requests received for this unit so far.
    unsigned requests() const { return requests_; }
    // Answers a delay fault held back, sent so far.
    unsigned late_answers() const { return late_answers_; }

private:
    void serve();
    int advance();
    void receive();
    void answer(const std::uint8_t* request, int length);
    bool pause(std::chrono::milliseconds span);

    Options options_;
    UnitState state_;
    UnitMotion motion_;
    FaultPicker faults_;
    std::unique_ptr<Link> link_;
    int wake_[2] = {-1, -1};  // written once to stop the thread
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point next_tick_;
    std::atomic<unsigned> requests_{0};
    std::atomic<unsigned> late_answers_{0};
    std::thread thread_;
};

}  // namespace sim
