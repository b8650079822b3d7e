// What rounds cost, for the report's callgrind runs: builds DEVICES devices
// (default 1) for the heaviest site of a rule mode, runs a first round of
// each, 100 more of the first, then ROUNDS more of it inside
// measured_rounds(), before which callgrind zeroes its counts and after
// which it dumps them. Prints the heap a device holds after its first round
// (the mean over the devices, the bench's own objects left out), by part,
// the host's tables among them, and the allocations per measured round.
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

#include "driver/tundrel.h"

#include <json/writer.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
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

// The heap a block of malloc's takes, its header included.
std::int64_t held_by_block(const void* block)
{
    return block == nullptr ? 0 : static_cast<std::int64_t>(malloc_usable_size(const_cast<void*>(block)) + sizeof(std::size_t));
}

// What a table's texts and nodes hold, as they are (a copy would give its
// texts no more room than they need, where a text the table grew keeps
// more). The node lies before its value, past libstdc++'s node header.
std::int64_t held_by(const std::string& text)
{
    const char* data = text.data();
    const char* inside = reinterpret_cast<const char*>(&text);
    return data >= inside && data < inside + sizeof text ? 0 : held_by_block(data);
}
std::int64_t held_by(const std::pair<std::string, std::string>& texts)
{
    return held_by(texts.first) + held_by(texts.second);
}
std::int64_t held_by(const threshold_rule& rule) { return held_by(rule.alarm_id); }
template <typename T>
std::int64_t held_by(const T&)
{
    static_assert(std::is_trivially_copyable<T>::value, "holds no heap of its own");
    return 0;
}
template <typename T>
std::int64_t held_by(const std::map<std::string, T>& table)
{
    std::int64_t held = 0;
    for (const auto& entry : table)
        held += held_by_block(reinterpret_cast<const char*>(&entry) - sizeof(std::_Rb_tree_node_base)) +
                held_by(entry.first) + held_by(entry.second);
    return held;
}

// The heap of the tables whose types the host defines and relies on: the
// rule file's and the settings' string-keyed maps and the host's per-id
// settings, levels and thresholds. What else a device holds, but for its
// snapshot, is the plug-in's own.
std::int64_t held_by_host_tables(const Tundrel& device)
{
    return held_by(device.analog_rule_map) + held_by(device.alarm_id_map) +
           held_by(device.alarm_codes_map.get()) + held_by(device.alarm_signal_map.get()) +
           held_by(device.up_threshold_map) + held_by(device.up2_threshold_map) +
           held_by(device.low_threshold_map) + held_by(device.low2_threshold_map) +
           held_by(device.ao_settings) + held_by(device.alarm_levels) + held_by(device.alarm_thresholds);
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
    // The bench's own: the units' list, and each unit's values and their
    // random source beside its device.
    std::int64_t harness = held_by_block(units.data());
    for (const auto& unit : units)
        harness += held_by_block(unit.get()) + held_by_copy(UnitValues());
    const std::int64_t held_initialised = alloc_counter::bytes_held() - held_before - harness;
    std::int64_t ao_settings_initialised = 0;
    for (const auto& unit : units)
        ao_settings_initialised += held_by_copy(unit->device().ao_settings);
    for (const auto& unit : units)
        unit->round();
    const std::int64_t held = alloc_counter::bytes_held() - held_before - harness;
    // Where the first round's heap went: a copy holds what the original does.
    std::int64_t snapshots = 0;
    std::int64_t ao_settings = 0;
    std::int64_t host_tables = 0;
    for (const auto& unit : units) {
        const Tundrel& device = unit->device();
        snapshots += held_by_copy(device.snapshot);
        ao_settings += held_by_copy(device.ao_settings);
        host_tables += held_by_host_tables(device);
    }
    std::fprintf(stderr,
                 "devices %d\nheld_after_settings %lld\nheld_after_first_round %lld\n"
                 "held_by_snapshot %lld\nheld_by_added_ao_settings %lld\nheld_by_host_tables %lld\n",
                 count, static_cast<long long>(held_initialised / count),
                 static_cast<long long>(held / count), static_cast<long long>(snapshots / count),
                 static_cast<long long>((ao_settings - ao_settings_initialised) / count),
                 static_cast<long long>(host_tables / count));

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
