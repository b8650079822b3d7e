// What rounds cost, for the report's callgrind runs: builds a device for the
// worst realistic site of a rule mode, runs two rounds, then ROUNDS more
// inside measured_rounds(), before which callgrind zeroes its counts and
// after which it dumps them. Prints the heap one device holds after its
// first round (and before it, with its settings read) and the allocations
// per measured round, and what the snapshot and the settings the first
// round adds hold of that heap.
//
//     round_cost MODE changing|steady ROUNDS

#include "alloc_counter.h"
#include "bench_device.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" __attribute__((noinline)) void measured_rounds(BenchDevice& unit, int rounds)
{
    for (int i = 0; i < rounds; ++i)
        unit.round();
}

// The heap a copy of value takes.
template <typename T>
std::int64_t held_by_copy(const T& value)
{
    const std::int64_t before = alloc_counter::bytes_held();
    const T copy = value;
    return alloc_counter::bytes_held() - before;
}

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[2], "changing") != 0 && std::strcmp(argv[2], "steady") != 0)) {
        std::fprintf(stderr, "usage: round_cost MODE changing|steady ROUNDS\n");
        return 2;
    }
    const int mode = std::atoi(argv[1]);
    const Motion motion = std::strcmp(argv[2], "changing") == 0 ? Motion::changing : Motion::steady;
    const int rounds = std::atoi(argv[3]);
    // The plug-in's log lines are no part of the figures.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return 1;

    // A first device takes what the process sets up once for every device.
    BenchDevice first(mode, motion);
    first.round();
    const std::int64_t held_before = alloc_counter::bytes_held();
    BenchDevice unit(mode, motion);
    const std::int64_t held_initialised = alloc_counter::bytes_held() - held_before;
    const std::int64_t ao_settings_initialised = held_by_copy(unit.device().ao_settings);
    unit.round();
    const std::int64_t held = alloc_counter::bytes_held() - held_before;
    // Where the first round's heap went: a copy holds what the original does.
    std::fprintf(stderr, "held_by_snapshot %lld\nheld_by_added_ao_settings %lld\n",
                 static_cast<long long>(held_by_copy(unit.device().snapshot)),
                 static_cast<long long>(held_by_copy(unit.device().ao_settings) -
                                        ao_settings_initialised));
    unit.round();

    const std::uint64_t allocations_before = alloc_counter::allocations();
    measured_rounds(unit, rounds);
    const double allocations =
        static_cast<double>(alloc_counter::allocations() - allocations_before) / rounds;
    std::fprintf(stderr, "held_after_settings %lld\nheld_after_first_round %lld\nallocations_per_round %.1f\n",
                 static_cast<long long>(held_initialised), static_cast<long long>(held), allocations);
    return 0;
}
