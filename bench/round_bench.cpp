// What one polling round costs the gateway: CPU time, heap traffic and the
// memory a device holds, for the worst realistic site configurations.

#include "alloc_counter.h"
#include "bench_device.h"

#include <benchmark/benchmark.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

namespace {

void BM_Round(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    const bool changing = state.range(1) != 0;
    const std::int64_t held_before = alloc_counter::bytes_held();
    BenchDevice unit(mode, changing ? Motion::changing : Motion::steady);
    unit.round();
    const std::int64_t held_after_first = alloc_counter::bytes_held() - held_before;
    unit.round();  // steady state from here

    const std::uint64_t allocations_before = alloc_counter::allocations();
    for (auto _ : state)
        unit.round();
    const double rounds = static_cast<double>(state.iterations());
    state.counters["allocs"] =
        static_cast<double>(alloc_counter::allocations() - allocations_before) / rounds;
    state.counters["held_bytes"] = static_cast<double>(held_after_first);
    state.SetLabel("mode " + std::to_string(mode) + (changing ? ", values changing" : ", values unchanged"));
}
// Mode and whether the values change every round.
BENCHMARK(BM_Round)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({3, 1})
    ->Args({5, 1})
    ->Args({5, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_Render(benchmark::State& state)
{
    BenchDevice unit(2);  // mode 2: rounds do not render by themselves
    unit.round();
    Tundrel& device = unit.device();
    const std::uint64_t allocations_before = alloc_counter::allocations();
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(device.data_mutex);
            device.last_update_time += boost::posix_time::seconds(1);
        }
        device.GenJsonData();
    }
    state.counters["allocs"] =
        static_cast<double>(alloc_counter::allocations() - allocations_before) /
        static_cast<double>(state.iterations());
    state.counters["held_bytes"] = 0;  // the device is measured in BM_Round
}
BENCHMARK(BM_Render)->Unit(benchmark::kMicrosecond);

void BM_SixtyFourDevices(benchmark::State& state)
{
    const std::int64_t held_before = alloc_counter::bytes_held();
    std::vector<std::unique_ptr<BenchDevice>> units;
    for (int i = 0; i < 64; ++i)
        units.push_back(std::make_unique<BenchDevice>(1));
    for (auto& unit : units)
        unit->round();
    const std::int64_t held = alloc_counter::bytes_held() - held_before;
    const std::uint64_t allocations_before = alloc_counter::allocations();
    for (auto _ : state)
        for (auto& unit : units)
            unit->round();
    state.counters["allocs"] =
        static_cast<double>(alloc_counter::allocations() - allocations_before) /
        static_cast<double>(state.iterations());
    state.counters["held_bytes"] = static_cast<double>(held);
    state.SetLabel("mode 1: a round of each of 64 devices");
}
BENCHMARK(BM_SixtyFourDevices)->Unit(benchmark::kMillisecond);

}  // namespace

// The plug-in's log lines go to standard output as on the gateway, but here
// into /dev/null; the figures go to the original standard output.
int main(int argc, char** argv)
{
    std::ofstream figures("/dev/stdout");
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::ConsoleReporter console;
    console.SetOutputStream(&figures);
    console.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&console);
    benchmark::Shutdown();
    return 0;
}
