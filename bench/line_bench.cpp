// Rounds per second over TCP loopback: the plug-in's poll chain driven
// through the stand-in host's Modbus line, against a bare libmodbus loop
// reading the same ten blocks from a like simulated unit. The gap between
// the two is what the plug-in and the host's hand-over add to the wire.

#include "driver/tundrel.h"
#include "runtime/host_runtime.h"
#include "runtime/modbus_endpoint.h"
#include "runtime/modbus_line.h"
#include "sim/simulator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
#include <stdexcept>
#include <streambuf>

namespace {

// The plug-in logs every round on standard output; the figures go there too.
class QuietPlugin {
public:
    QuietPlugin() : saved_(std::cout.rdbuf(&discard_)) {}
    ~QuietPlugin() { std::cout.rdbuf(saved_); }

private:
    struct Discard : std::streambuf {
        int overflow(int c) override { return c; }
    } discard_;
    std::streambuf* saved_;
};

// A unit whose values stand still, so that every round reads the same.
sim::Options still_unit()
{
    sim::Options options;
    options.tick = std::chrono::milliseconds(0);
    return options;
}

// The plug-in's side: a device polling its own unit as the host's loop does.
class PluginSide {
public:
    PluginSide() : line_(unit_.endpoint())
    {
        hostrt::set_recording(device_, false);
        device_.Init(std::weak_ptr<SMDController>(), 1, Json::Value(Json::objectValue));
    }

    bool round()
    {
        device_.RefreshStatus();
        bool answered = true;
        for (hostrt::ModbusLine::Exchange done = line_.execute(device_); done.performed();
             done = line_.execute(device_))
            answered = answered && done.ok();
        return answered;
    }

private:
    const QuietPlugin quiet_;
    sim::Simulator unit_{still_unit()};
    Tundrel device_;
    hostrt::ModbusLine line_;
};

// The same reads straight through libmodbus, from a unit of its own: a unit
// serves one master at a time.
class BareSide {
public:
    BareSide() : context_(hostrt::new_context(unit_.endpoint()))
    {
        if (modbus_connect(context_.get()) == -1)
            throw std::runtime_error(hostrt::describe(unit_.endpoint()) + ": " +
                                     modbus_strerror(errno));
    }

    bool round()
    {
        bool answered = true;
        for (const PollBlock& block : poll_blocks)
            answered = answered && read(block) == block.count;
        return answered;
    }

private:
    int read(const PollBlock& block)
    {
        modbus_t* const context = context_.get();
        switch (block.space) {
        case Space::coil: return modbus_read_bits(context, block.first, block.count, bits_);
        case Space::discrete_input:
            return modbus_read_input_bits(context, block.first, block.count, bits_);
        case Space::holding_register:
            return modbus_read_registers(context, block.first, block.count, registers_);
        case Space::input_register:
            return modbus_read_input_registers(context, block.first, block.count, registers_);
        }
        return -1;
    }

    sim::Simulator unit_{still_unit()};
    hostrt::ModbusContext context_;
    std::uint8_t bits_[MODBUS_MAX_READ_BITS];
    std::uint16_t registers_[MODBUS_MAX_READ_REGISTERS];
};

void report_failures(benchmark::State& state, std::int64_t failed)
{
    if (failed != 0)
        state.SkipWithError((std::to_string(failed) + " rounds went unanswered").c_str());
}

void BM_PluginRound(benchmark::State& state)
{
    PluginSide plugin;
    std::int64_t failed = 0;
    for (auto _ : state)
        failed += !plugin.round();
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("rounds over tcp loopback, plug-in");
    report_failures(state, failed);
}
BENCHMARK(BM_PluginRound)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareRound(benchmark::State& state)
{
    BareSide bare;
    std::int64_t failed = 0;
    for (auto _ : state)
        failed += !bare.round();
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("rounds over tcp loopback, bare libmodbus");
    report_failures(state, failed);
}
BENCHMARK(BM_BareRound)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Both, alternately, so that the ratio compares rounds run under the same
// load: rates in rounds per second and the plug-in's rate over the bare one.
void BM_PluginAgainstBare(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    PluginSide plugin;
    BareSide bare;
    Clock::duration plugin_time{0};
    Clock::duration bare_time{0};
    std::int64_t failed = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        failed += !plugin.round();
        const Clock::time_point middle = Clock::now();
        failed += !bare.round();
        plugin_time += middle - start;
        bare_time += Clock::now() - middle;
    }
    const double rounds = static_cast<double>(state.iterations());
    const double plugin_rate = rounds / std::chrono::duration<double>(plugin_time).count();
    const double bare_rate = rounds / std::chrono::duration<double>(bare_time).count();
    state.counters["plugin_rounds_per_s"] = plugin_rate;
    state.counters["bare_rounds_per_s"] = bare_rate;
    state.counters["plugin_to_bare"] = plugin_rate / bare_rate;
    report_failures(state, failed);
}
BENCHMARK(BM_PluginAgainstBare)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
