// tundrel-host replay: feeds saved register images to the plug-in, one round
// each, and records what the plug-in does towards the host.

#include "bounded_file.h"
#include "commands.h"
#include "fixed_clock.h"
#include "session.h"

#include <chrono>
#include <iostream>
#include <thread>

namespace {

// Serves as the reading limit and as the exact length an image must have.
constexpr std::size_t image_length = 2154;

// Never more than one image, whatever the file holds.
std::string read_file(const std::string& path)
{
    return read_bounded(path, image_length, "cannot read image " + path + ": ");
}

const char usage[] =
    "usage: tundrel-host replay [options] IMAGE...\n"
    "Loads each saved 2154-byte register image (a history record, say) into the\n"
    "plug-in, one round per image, each in a later wall-clock second. An image\n"
    "of another length is named and nothing is loaded.\n"
    "\n"
    "options:\n"
    "  --clock SECONDS        the first round's time, in seconds since the epoch\n"
    "                         (UTC), each further round one second later, instead\n"
    "                         of the wall clock\n"
    "  --out FILE             NDJSON: each call of the plug-in into the host and a\n"
    "                         snapshot after each round\n"
    "  --settings FILE, --dir DIR, --data-id N, --plugin PATH: as for poll\n";

// Rounds are told apart by their whole-second time stamp.
void wait_for_next_second()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    // The added millisecond makes a time exactly on a second move on: 12.000 becomes 12.001 and
    // rounds up to 13, where it would otherwise stay at 12 and repeat the stamp. The sleep then
    // ends 5 ms past that second, not right on its edge.
    const auto next = ceil<seconds>(now + milliseconds(1));
    std::this_thread::sleep_until(next + milliseconds(5));
}

}  // namespace

int run_replay(int argc, char** argv)
{
    std::set<std::string> with_value = session_options;
    with_value.insert("clock");
    const Options options(argc, argv, with_value, {"help"});
    if (options.has("help")) {
        std::cout << usage;
        return 0;
    }
    // Kept apart from the number, because 0 is both the default and a valid start time.
    const bool fixed = options.has("clock");
    const long long start = options.number("clock", 0);
    if (start < 0)
        throw UsageError("--clock wants seconds since the epoch");
    if (options.positional().empty())
        throw UsageError("replay needs at least one IMAGE file");

    // All images are read and measured before the session exists, so a wrong length in the last
    // one still means that no earlier one was loaded.
    std::vector<std::string> images;
    for (const std::string& path : options.positional()) {
        images.push_back(read_file(path));
        if (images.back().size() != image_length) {
            say() << path << ": " << images.back().size() << " bytes, expected " << image_length
                  << "; nothing loaded\n";
            return 1;
        }
    }

    // Set ahead of the Session, so that it too is built under the fixed time.
    if (fixed)
        fixed_clock::set(start);
    Session session(options);
    for (std::size_t i = 0; i < images.size(); ++i) {
        // With --clock 100 and three images the rounds are stamped 100, 101 and 102 without any
        // sleeping. On the wall clock only the second and later images wait.
        if (fixed)
            fixed_clock::set(start + static_cast<long long>(i));
        else if (i > 0)
            wait_for_next_second();
        // A refused image ends the run; the snapshots of the rounds before it have been recorded
        // by then, and the images after it are not loaded.
        if (!session.device()->LoadFromCache(images[i])) {
            say() << options.positional()[i] << ": the plug-in refused the image\n";
            return 1;
        }
        session.record_snapshot();
    }
    return 0;
}
