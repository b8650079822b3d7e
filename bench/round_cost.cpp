// What rounds cost, for the report's callgrind runs: builds DEVICES devices
// (default 1) for the heaviest site of a rule mode, runs a first round of
// each, 100 more of the first, then ROUNDS more of it inside
// measured_rounds(), before which callgrind zeroes its counts and after
// which it dumps them. Prints the heap a device holds after its first round
// (the mean over the devices), by part, and the allocations per measured
// round.
//
//     round_cost MODE changing|steady ROUNDS [DEVICES]
//     round_cost images COUNT PREFIX
//     round_cost site MODE DIR
//     round_cost moves COUNT EVERY FILE
//
// The second form writes COUNT cached images, PREFIX1.img and on, whose
// values move from one to the next as a changing unit's do; the third the
// mode's site into DIR: its rule file under ini/ and settings.json; the
// fourth a simulator scenario in which the unit's values move so COUNT
// times, every EVERY seconds from 0: every bit of the poll blocks flips and
// every register takes a new random value.

#include "alloc_counter.h"
#include "bench_config.h"
#include "bench_device.h"

#include <json/writer.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern "C" __attribute__((noinline)) void measured_rounds(BenchDevice& unit, int rounds)
{
    for (int i = 0; i < rounds; ++i)
        unit.round();
}

namespace {

constexpr int warm_up_rounds = 100;

// The heap a copy of value takes.
template <typename T>
std::int64_t held_by_copy(const T& value)
{
    const std::int64_t before = alloc_counter::bytes_held();
    const T copy = value;
    return alloc_counter::bytes_held() - before;
}

int write_images(int count, const std::string& prefix)
{
    UnitValues values;
    std::vector<unsigned char> image(sizeof(Tundrel_Data_t));
    for (int i = 1; i <= count; ++i) {
        values.move();
        values.fill_image(image.data());
        std::ofstream out(prefix + std::to_string(i) + ".img", std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        if (!out)
            return 1;
    }
    return 0;
}

int write_site(int mode, const std::string& directory)
{
    if ((mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) || chdir(directory.c_str()) != 0 ||
        (mkdir("ini", 0700) != 0 && errno != EEXIST))
        return 1;
    std::ofstream out("settings.json");
    out << prepare_site(mode) << '\n';
    return out ? 0 : 1;
}

const char* table_name(Space space)
{
    switch (space) {
    case Space::coil:
        return "coil";
    case Space::discrete_input:
        return "discrete_input";
    case Space::holding_register:
        return "holding_register";
    case Space::input_register:
        return "input_register";
    }
    return "";
}

int write_moves(int count, int every, const std::string& path)
{
    UnitValues values;
    std::ofstream out(path, std::ios::trunc);
    for (int at = 0; at < count * every; at += every) {
        values.move();
        for (std::size_t i = 0; i < poll_block_count; ++i) {
            const PollBlock& block = poll_blocks[i];
            const bool bits = block.bytes() == block.count;
            for (unsigned k = 0; k < block.count; ++k) {
                std::uint16_t value = values.block(i)[k];
                if (!bits)
                    std::memcpy(&value, values.block(i) + 2 * k, sizeof value);
                out << "- {at: " << at << ", " << table_name(block.space) << ": " << block.first + k
                    << ", value: " << value << "}\n";
            }
        }
    }
    return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "images") == 0)
        return write_images(std::atoi(argv[2]), argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "site") == 0)
        return write_site(std::atoi(argv[2]), argv[3]);
    if (argc == 5 && std::strcmp(argv[1], "moves") == 0)
        return write_moves(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    if ((argc != 4 && argc != 5) ||
        (std::strcmp(argv[2], "changing") != 0 && std::strcmp(argv[2], "steady") != 0)) {
        std::fprintf(stderr, "usage: round_cost MODE changing|steady ROUNDS [DEVICES]\n"
                             "       round_cost images COUNT PREFIX\n"
                             "       round_cost site MODE DIR\n"
                             "       round_cost moves COUNT EVERY FILE\n");
        return 2;
    }
    const int mode = std::atoi(argv[1]);
    const Motion motion = std::strcmp(argv[2], "changing") == 0 ? Motion::changing : Motion::steady;
    const int rounds = std::atoi(argv[3]);
    const int count = argc == 5 ? std::atoi(argv[4]) : 1;
    if (count < 1)
        return 2;
    // The plug-in's log lines are no part of the figures.
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        return 1;

    const std::int64_t held_before = alloc_counter::bytes_held();
    std::vector<std::unique_ptr<BenchDevice>> units;
    for (int i = 0; i < count; ++i)
        units.push_back(std::make_unique<BenchDevice>(mode, motion));
    const std::int64_t held_initialised = alloc_counter::bytes_held() - held_before;
    std::int64_t ao_settings_initialised = 0;
    for (const auto& unit : units)
        ao_settings_initialised += held_by_copy(unit->device().ao_settings);
    for (const auto& unit : units)
        unit->round();
    const std::int64_t held = alloc_counter::bytes_held() - held_before;
    // Where the first round's heap went: a copy holds what the original does.
    std::int64_t snapshots = 0;
    std::int64_t ao_settings = 0;
    for (const auto& unit : units) {
        snapshots += held_by_copy(unit->device().snapshot);
        ao_settings += held_by_copy(unit->device().ao_settings);
    }
    std::fprintf(stderr,
                 "devices %d\nheld_after_settings %lld\nheld_after_first_round %lld\n"
                 "held_by_snapshot %lld\nheld_by_added_ao_settings %lld\n",
                 count, static_cast<long long>(held_initialised / count),
                 static_cast<long long>(held / count), static_cast<long long>(snapshots / count),
                 static_cast<long long>((ao_settings - ao_settings_initialised) / count));

    // Steady state: the kept texts have grown to the lengths random values
    // give them.
    BenchDevice& unit = *units.front();
    for (int i = 0; i < warm_up_rounds; ++i)
        unit.round();
    const std::uint64_t allocations_before = alloc_counter::allocations();
    measured_rounds(unit, rounds);
    const double allocations =
        static_cast<double>(alloc_counter::allocations() - allocations_before) / rounds;
    std::fprintf(stderr, "allocations_per_round %.1f\n", allocations);
    return 0;
}
