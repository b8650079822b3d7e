// A paced serial bus for the benchmarks (tests/tools/support/paced_bus.h): prints the
// master's and the units' device on one line, relays until SIGINT or
// SIGTERM, then prints what the bus carried and how close the master kept
// it to the wire's own limit.
//
//     paced_relay BAUD BITS_PER_CHARACTER [ANSWER_DELAY_MS [echo]]
//
// The limit is what the frames alone need: every frame's characters back to
// back, each answer's turn-round and 3.5 characters of silence before each
// request. The cycle is that of the units that answered: the time the bus
// carried frames over the rounds each completed on average (ten answers a
// round).
#include "tests/tools/support/paced_bus.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: paced_relay BAUD BITS_PER_CHARACTER [ANSWER_DELAY_MS [echo]]\n");
        return 2;
    }
    PacedBus::Settings settings;
    settings.baud = std::atoi(argv[1]);
    settings.bits_per_character = std::atoi(argv[2]);
    if (argc > 3)
        settings.answer_delay = std::chrono::milliseconds(std::atoi(argv[3]));
    settings.echo = argc > 4 && std::string(argv[4]) == "echo";
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the relay's thread too
    PacedBus bus(settings);
    std::printf("%s %s\n", bus.master_end().c_str(), bus.unit_end().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);

    using std::chrono::duration;
    const auto frames = bus.frames();
    if (frames.empty()) {
        std::printf("no frames\n");
        return 0;
    }
    const auto spacing = bus.character() * 7 / 2;
    PacedBus::Clock::duration limit{0};
    std::size_t characters = 0;
    std::size_t requests = 0;
    std::size_t answers = 0;
    std::map<int, std::size_t> answers_from;
    for (const PacedBus::Frame& frame : frames) {
        if (!frame.from_master)
            ++answers_from[frame.address];
        limit += frame.end - frame.start;
        characters += frame.characters;
        if (frame.from_master) {
            ++requests;
            limit += spacing;
        } else {
            ++answers;
            limit += settings.answer_delay;
        }
    }
    const auto span = frames.back().end - frames.front().start;
    std::printf("requests %zu answers %zu characters %zu busy %.3f s limit %.3f s span %.3f s "
                "span/limit %.3f\n",
                requests, answers, characters, duration<double>(limit).count() -
                    duration<double>(spacing).count() * double(requests) -
                    double(answers) * duration<double>(settings.answer_delay).count(),
                duration<double>(limit).count(), duration<double>(span).count(),
                duration<double>(span).count() / duration<double>(limit).count());
    constexpr double exchanges_a_round = 10;
    double rounds = 0;
    for (const auto& unit : answers_from)
        rounds += double(unit.second) / exchanges_a_round;
    rounds /= double(answers_from.size());
    std::printf("units answering %zu cycle %.1f ms\n", answers_from.size(),
                1000 * duration<double>(span).count() / rounds);
    return 0;
}
