#pragma once
// A serial bus that gives every character its time on the wire: two
// pseudo-terminals, the master's and the units', and a relay between them
// that puts each character on one half-duplex timeline (bits per character
// / baud each) and hands it on when its last bit is through. Every unit hears
// the master; the master hears the units, and itself when the bus echoes.
// Each frame's times are kept, so that a test checks the silences between
// frames as the units on a real bus would see them; and how far the bus fell
// behind its own schedule, so that a test tells a fault of the line from a
// machine too busy to run the bus in time (see paced_attempts.h).
//
//     PacedBus bus({4800});
//     sim::Options units;  units.endpoint = hostrt::SerialLine{bus.unit_end()};
//     hostrt::ModbusLine line(hostrt::SerialLine{bus.master_end(), 4800});

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class PacedBus {
public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        int baud = 9600;
        int bits_per_character = 10;  // 8N1; 11 with parity or two stop bits
        // How long a unit takes to turn round: its answer starts this long
        // after the request's last character. A unit that answers later than
        // that has fallen behind (a slow unit is a longer turn-round).
        std::chrono::milliseconds answer_delay{20};
        bool echo = false;         // the master hears what it sends
        bool spoil_echo = false;   // ... with its third byte changed, as a collision would
    };

    // One frame on the bus: characters with no more than 1.5 characters of
    // silence between them, all from one side.
    struct Frame {
        bool from_master = false;
        Clock::time_point written;  // when its first byte reached the relay
        Clock::time_point start;    // on the wire: its first character's first bit
        Clock::time_point end;      // its last character's last bit
        std::size_t characters = 0;
        std::uint8_t address = 0;  // its first byte: the slave it is for or from
    };

    explicit PacedBus(Settings settings);
    ~PacedBus();
    PacedBus(const PacedBus&) = delete;
    PacedBus& operator=(const PacedBus&) = delete;

    // The devices to open: the master's and the units' end.
    const std::string& master_end() const { return ends_[master].path; }
    const std::string& unit_end() const { return ends_[units].path; }

    Clock::duration character() const { return character_; }
    // The frames so far, in order.
    std::vector<Frame> frames() const;
    // The furthest the bus has fallen behind its schedule (since the moment
    // judge_from names, if any): the relay waking late, a character handed
    // on after its time on the wire was through, a unit's answer that
    // reached the relay after its turn-round, the kernel slow to carry a
    // byte through a pseudo-terminal (a probe pair's, which goes the way
    // every byte on the bus goes), or a core that kept a thread of this
    // process waiting (the line under test's too).
    Clock::duration lag() const;
    // A measurement whose verdict rests on what the bus carried from `at`
    // on (the exchange that failed) is judged by the lag from then on.
    void judge_from(Clock::time_point at);

private:
    enum Side { master, units };
    struct End {
        int pty = -1;   // the relay's side
        int held = -1;  // the device's side, held open so the pair stays up
        std::string path;
        void open();
    };
    struct Character {
        std::uint8_t byte;
        std::uint8_t echo;  // what the master hears of its own byte
        Side from;
        Clock::time_point delivered_at;
    };

    void relay();
    void place(Side from, const std::uint8_t* bytes, std::size_t count, Clock::time_point now);
    void deliver(Clock::time_point now);
    void fell_behind(Clock::duration by);  // with frames_lock_ held
    void sense(int core);

    Settings settings_;
    Clock::duration character_;
    End ends_[2];
    End probe_;
    int wake_[2] = {-1, -1};
    std::deque<Character> on_wire_;
    Clock::time_point free_at_{};
    std::size_t echo_position_ = 0;  // of the master's frame now on the wire
    mutable std::mutex frames_lock_;  // and what follows
    std::vector<Frame> frames_;
    // How late, and when it was over: every delay above the heartbeat's.
    std::vector<std::pair<Clock::time_point, Clock::duration>> delays_;
    Clock::time_point judged_from_{};
    std::optional<Clock::time_point> probe_sent_;  // the probe's byte on its way
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> sensors_;  // one on each core
};
