// tundrel-host replay: feeds saved register images to the plug-in, one round
// each, and records what the plug-in does towards the host.

#include "commands/commands.h"
#include "hosting/fixed_clock.h"
#include "hosting/lost_output.h"
#include "hosting/session.h"
#include "site/site_limits.h"
#include "text/bounded_file.h"

#include "driver/tundrel_data.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <iostream>
#include <optional>
#include <thread>

namespace {

// Serves both as the most that is read from a file and as the exact length an image must have. The
// usage text spells the same number out by hand, so the two change together.
constexpr std::size_t image_length = 2154;

// Never more than one image, whatever the file holds.
std::string read_file(const std::string& path)
{
    return read_bounded(path, image_length, "cannot read image " + path + ": ");
}

const char usage[] =
    "usage: tundrel-host replay [options] IMAGE...\n"
    "Loads each saved 2154-byte register image (a history record, say) into the\n"
    "plug-in, one round per image. When every image carries the time its round\n"
    "completed (poll --history keeps them so), each round runs at that time and\n"
    "gives the snapshot the poll gave; else each in a later wall-clock second.\n"
    "An image of another length is named and nothing is loaded.\n"
    "\n"
    "options:\n"
    "  --clock SECONDS        the first round's time, in seconds since the epoch\n"
    "                         (UTC), each further round one second later, instead\n"
    "                         of the wall clock\n"
    "  --out FILE             NDJSON: each call of the plug-in into the host and a\n"
    "                         snapshot after each round\n"
    "  --unit NAME            every line of --out names the unit NAME, as poll's\n"
    "                         recording of a site of several units does: the\n"
    "                         replay of a unit's history (DIR/NAME/*.img) then\n"
    "                         compares with that unit's part of it\n"
    "  --settings FILE, --dir DIR, --data-id N, --plugin PATH: as for poll\n";

// Rounds are told apart by their whole-second time stamp.
void wait_for_next_second()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    // The added millisecond makes a time exactly on a second move on to the next one: at 12.000 s
    // the rounding gives 13, where it would otherwise give 12 and repeat the stamp. The 5 ms in
    // the sleep put the waking clear of the boundary.
    const auto next = ceil<seconds>(now + milliseconds(1));
    std::this_thread::sleep_until(next + milliseconds(5));
}

// When the image's round completed, from its own time stamp, as seconds for
// the fixed clock (which reads them as UTC); none for an image without one.
std::optional<std::int64_t> stamped_time(const std::string& image)
{
    // Reads at a fixed offset without looking at the size, so the caller has to check the image's
    // length first, as run_replay does.
    const auto* stamp =
        reinterpret_cast<const unsigned char*>(image.data()) + offsetof(Tundrel_Data_t, stamp);
    std::tm fields{};
    // The year is stored low byte first: bytes 0xE8 0x07 give 0x07E8 = 2024, which tm_year holds
    // as 124.
    fields.tm_year = (stamp[0] | stamp[1] << 8) - 1900;
    fields.tm_mon = stamp[2] - 1;
    fields.tm_mday = stamp[3];
    fields.tm_hour = stamp[4];
    fields.tm_min = stamp[5];
    fields.tm_sec = stamp[6];
    // A stamp of zeros fails here, since its year comes out as -1900 and its month as -1. The
    // hour, minute and second come from unsigned bytes and need only an upper bound; second 60 is
    // let through as a leap second.
    if (fields.tm_year < 70 || fields.tm_mon < 0 || fields.tm_mon > 11 || fields.tm_mday < 1 ||
        fields.tm_mday > 31 || fields.tm_hour > 23 || fields.tm_min > 59 || fields.tm_sec > 60)
        return std::nullopt;
    return static_cast<std::int64_t>(timegm(&fields));
}

}  // namespace

int run_replay(int argc, char** argv)
{
    std::set<std::string> with_value = session_options;
    with_value.insert({"clock", "unit"});
    const CommandLine options(argc, argv, with_value, {"help"});
    if (options.has("help")) {
        std::cout << usage << exit_status_usage;
        return 0;
    }
    const bool fixed = options.has("clock");
    const long long start = options.number("clock", 0);
    if (start < 0)
        throw UsageError("--clock wants seconds since the epoch");
    if (options.positional().empty())
        throw UsageError("replay needs at least one IMAGE file");
    if (options.has("unit") && !is_unit_name(options.get("unit")))
        throw UsageError("--unit wants a unit's name: 1 to 32 letters, digits, '-' or '_'");

    // Every image is read and measured before the session exists, so one bad file ends the command
    // before any round has run. The images keep the order of the arguments, which lets index i
    // name the file later on.
    std::vector<std::string> images;
    for (const std::string& path : options.positional()) {
        images.push_back(read_file(path));
        if (images.back().size() != image_length) {
            say() << path << ": " << images.back().size() << " bytes, expected " << image_length
                  << "; nothing loaded\n";
            return 1;
        }
    }

    // Without --clock, images that all carry the time of their round (saved
    // history) are replayed at that time, so that their snapshots come out
    // as they did then.
    std::vector<std::int64_t> times;
    // Leaves times either with one entry per image or empty, and the code below tests only for
    // empty. With --clock 100, three images get 100, 101 and 102, whatever their own stamps say.
    for (std::size_t i = 0; i < images.size(); ++i) {
        const std::optional<std::int64_t> stamped = stamped_time(images[i]);
        if (fixed)
            times.push_back(start + static_cast<long long>(i));
        else if (stamped)
            times.push_back(*stamped);
        else {
            // One image without a usable stamp drops the times gathered so far, because stamped
            // and wall-clock rounds are not mixed in one run.
            times.clear();
            break;
        }
    }
    // Set before the session is made, so that the clock already stands at the first round's time
    // while the session is being set up.
    if (!times.empty())
        fixed_clock::set(times.front());
    Session session(options);
    for (std::size_t i = 0; i < images.size(); ++i) {
        // On the wall clock the first round starts at once; each later one waits, so that two
        // rounds never share a second.
        if (!times.empty())
            fixed_clock::set(times[i]);
        else if (i > 0)
            wait_for_next_second();
        // A refused image ends the run, and the images after it are not loaded.
        if (!session.device()->LoadFromCache(images[i])) {
            say() << options.positional()[i] << ": the plug-in refused the image\n";
            return 1;
        }
        if (session.log().enabled())
            session.record_snapshot();
    }
    // Even when every image was accepted, the status is 1 if some output was lost, so that an
    // incomplete recording does not pass for a whole one.
    return any_output_lost() ? 1 : 0;
}
