// Rounds per second over TCP loopback, both sides through the stand-in
// host's Modbus line, each from a simulated unit of its own whose
// measurements drift every millisecond: the plug-in's poll chain on the
// heaviest mode-1 site, a second on the clock per round so that every round
// renders and evaluates, against a bare reader that requests the same ten
// blocks and does nothing with them. The gap between the two is what the
// plug-in adds to a round on the wire.

#include "bench_device.h"
#include "runtime/host_runtime.h"
#include "runtime/modbus_line.h"
#include "sim/simulator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <iostream>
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

sim::Options drifting_unit()
{
    sim::Options options;
    options.tick = std::chrono::milliseconds(1);
    return options;
}

// Drives a device's requests through a line until it has none outstanding.
bool drive(SPModbus& device, hostrt::ModbusLine& line)
{
    bool answered = true;
    for (hostrt::ModbusLine::Exchange done = line.execute(device); done.performed();
         done = line.execute(device))
        answered = answered && done.ok();
    return answered;
}

// The plug-in's side: a device polling its own unit as the host's loop does.
class PluginSide {
public:
    PluginSide() : line_(unit_.endpoint()) {}

    bool round()
    {
        BenchDevice::next_second();
        device_.device().RefreshStatus();
        return drive(device_.device(), line_);
    }

private:
    const QuietPlugin quiet_;
    sim::Simulator unit_{drifting_unit()};
    BenchDevice device_{1};
    hostrt::ModbusLine line_;
};

// Requests the poll blocks one after another, each when the previous one is
// answered, and takes nothing from the answers.
class BareReader : public SPModbus {
public:
    BareReader() { hostrt::set_recording(*this, false); }

    int RefreshStatus() override
    {
        next_ = 0;
        request();
        return 1;
    }
    int process_payload(tab_type, unsigned int) override
    {
        if (++next_ < poll_block_count)
            request();
        return 1;
    }

private:
    void request()
    {
        const PollBlock& block = poll_blocks[next_];
        switch (block.space) {
        case Space::coil: modbus_read_bits(block.first, block.count); break;
        case Space::discrete_input: modbus_read_input_bits(block.first, block.count); break;
        case Space::holding_register: modbus_read_registers(block.first, block.count); break;
        case Space::input_register: modbus_read_input_registers(block.first, block.count); break;
        }
    }

    std::size_t next_ = 0;
};

// The same requests through the same line code, from a unit of its own: a
// unit serves one master at a time.
class BareSide {
public:
    BareSide() : line_(unit_.endpoint()) {}

    bool round()
    {
        reader_.RefreshStatus();
        return drive(reader_, line_);
    }

private:
    sim::Simulator unit_{drifting_unit()};
    BareReader reader_;
    hostrt::ModbusLine line_;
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
    state.SetLabel("rounds over tcp loopback, bare reader");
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
    // Each side goes first every other round, so that neither gains from its place.
    const auto timed = [&failed](auto& side, Clock::duration& time) {
        const Clock::time_point start = Clock::now();
        failed += !side.round();
        time += Clock::now() - start;
    };
    bool plugin_first = true;
    for (auto _ : state) {
        if (plugin_first) {
            timed(plugin, plugin_time);
            timed(bare, bare_time);
        } else {
            timed(bare, bare_time);
            timed(plugin, plugin_time);
        }
        plugin_first = !plugin_first;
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
