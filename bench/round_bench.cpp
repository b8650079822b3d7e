// What one polling round costs the gateway: CPU time, heap traffic and the
// memory a device holds, for the worst realistic site configurations.

#include "alloc_counter.h"
#include "bench_config.h"

#include "driver/tundrel.h"
#include "framework/clock.h"
#include "runtime/host_runtime.h"

#include <benchmark/benchmark.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <cstring>
#include <memory>
#include <vector>

namespace {

std::int64_t now_seconds = 1700000000;

void install_clock()
{
    tundrel_clock::set_source({[] { return boost::posix_time::from_time_t(now_seconds); },
                               [] { return now_seconds; }});
}

// A device with its site configuration, answered by a unit whose
// measurements move a little every round.
class BenchDevice {
public:
    explicit BenchDevice(int mode) : device_(std::make_unique<Tundrel>())
    {
        hostrt::set_recording(*device_, false);
        device_->Init(std::weak_ptr<SMDController>(), 1, prepare_site(mode));
    }

    void round()
    {
        ++now_seconds;  // every round in a second of its own, so it renders
        ++tick_;
        device_->RefreshStatus();
        for (std::size_t i = 0; i < poll_block_count; ++i) {
            const PollBlock& block = poll_blocks[i];
            if (block.bytes() == block.count)
                std::memset(device_->bit_buffer, (tick_ / 8) & 1, block.count);
            else
                for (unsigned r = 0; r < block.count; ++r)
                    device_->register_buffer[r] = static_cast<std::uint16_t>(200 + (r * 7 + tick_) % 150);
            device_->process_payload(SPModbus::TAB_REGISTERS, block.count);
        }
    }

    Tundrel& device() { return *device_; }

private:
    std::unique_ptr<Tundrel> device_;
    unsigned tick_ = 0;
};

void prepare()
{
    enter_scratch_directory();
    install_clock();
}

void BM_Round(benchmark::State& state)
{
    prepare();
    const int mode = static_cast<int>(state.range(0));
    const std::int64_t held_before = alloc_counter::bytes_held();
    BenchDevice unit(mode);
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
    state.SetLabel("mode " + std::to_string(mode));
}
BENCHMARK(BM_Round)->Arg(1)->Arg(3)->Arg(5)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_Render(benchmark::State& state)
{
    prepare();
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
    prepare();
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
