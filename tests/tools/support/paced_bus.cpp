/*
 * A relay thread reads what either side writes to its pseudo-terminal, place() gives each byte a
 * slot on one shared timeline, and deliver() writes it to the other side once that slot is over.
 * Alongside it, a probe byte on a spare pair and one sensor thread per usable core measure how
 * late things run. Their delays and the relay's own go through fell_behind() into one list, from
 * which lag() takes the worst. frames_lock_ guards what the relay shares with the sensors and the
 * test's thread, while on_wire_ belongs to the relay alone. Threads start after the descriptors
 * exist and are joined before these close.
 */
#include "paced_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace {

// Counted from zero: the bytes of a master's frame are 0, 1, 2, so this is the third.
constexpr std::size_t spoiled_echo_byte = 2;

// The relay wakes at least this often, counts how late each wake-up came
// and sends the probe's next byte: a thread of this process kept waiting
// for a core that long says how late the simulated unit and the line under
// test may have run meanwhile.
constexpr auto heartbeat = std::chrono::milliseconds(2);

void write_all(int fd, const std::uint8_t* bytes, std::size_t count)
{
    // Ends at the first write that fails or takes nothing: the terminals are non-blocking, and a
    // full one must not stall the relay and with it the whole timeline.
    for (std::size_t done = 0; done < count;) {
        const ssize_t written = write(fd, bytes + done, count - done);
        if (written <= 0)
            return;
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace

void PacedBus::End::open()
{
    pty = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char name[64];
    if (pty == -1 || grantpt(pty) == -1 || unlockpt(pty) == -1 ||
        ptsname_r(pty, name, sizeof name) != 0)
        throw std::runtime_error("paced bus: no pseudo-terminal");
    path = name;
    // With no open descriptor on this side, the relay's side would report a hang-up whenever the
    // program under test closed the device.
    held = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (held == -1 || tcgetattr(held, &raw) == -1)
        throw std::runtime_error("paced bus: cannot open " + path);
    // A new terminal echoes, translates line ends and holds input back until a newline; binary
    // frames need all of that off. The setting belongs to the terminal, so it also holds for
    // whoever opens the path later.
    cfmakeraw(&raw);
    tcsetattr(held, TCSANOW, &raw);
}

// One character lasts bits / baud seconds: 10 bits at 4800 baud make about 2.08 ms. The division
// is done in double, as whole seconds would give zero.
PacedBus::PacedBus(Settings settings)
    : settings_(settings),
      character_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(double(settings.bits_per_character) / settings.baud)))
{
    for (End& end : ends_)
        end.open();
    probe_.open();
    if (pipe2(wake_, O_CLOEXEC) == -1)
        throw std::runtime_error("paced bus: no pipe");
    thread_ = std::thread([this] { relay(); });
    cpu_set_t cores;
    // Only cores this process may run on get a sensor, since a thread cannot be pinned to the
    // others.
    if (sched_getaffinity(0, sizeof cores, &cores) == 0)
        for (int core = 0; core < CPU_SETSIZE; ++core)
            if (CPU_ISSET(core, &cores))
                sensors_.emplace_back([this, core] { sense(core); });
}

PacedBus::~PacedBus()
{
    // The byte makes the pipe readable, which ends the relay's ppoll at once and makes relay()
    // return. The sensors look at stopping_ after each sleep instead, so they end about a
    // heartbeat later.
    [[maybe_unused]] const ssize_t written = write(wake_[1], "", 1);
    thread_.join();
    stopping_ = true;
    for (std::thread& sensor : sensors_)
        sensor.join();
    for (const int fd : {wake_[0], wake_[1], ends_[0].pty, ends_[0].held, ends_[1].pty,
                         ends_[1].held, probe_.pty, probe_.held})
        close(fd);
}

std::vector<PacedBus::Frame> PacedBus::frames() const
{
    const std::lock_guard<std::mutex> hold(frames_lock_);
    return frames_;
}

PacedBus::Clock::duration PacedBus::lag() const
{
    const std::lock_guard<std::mutex> hold(frames_lock_);
    // A probe still under way counts with its age so far: one sent 15 ms ago gives at least 15 ms,
    // so a stall shows before it is over. Finished delays count by when they ended, so one that
    // began before judged_from_ and ended after it is included.
    Clock::duration lag = probe_sent_ ? Clock::now() - *probe_sent_ : Clock::duration::zero();
    for (const auto& [over, by] : delays_)
        if (over >= judged_from_)
            lag = std::max(lag, by);
    return lag;
}

void PacedBus::judge_from(Clock::time_point at)
{
    const std::lock_guard<std::mutex> hold(frames_lock_);
    judged_from_ = at;
}

void PacedBus::fell_behind(Clock::duration by)
{
    // Early wake-ups arrive here as negative values and are dropped, as is anything up to 2 ms.
    if (by > heartbeat)
        delays_.emplace_back(Clock::now(), by);
}

// A thread on one core that wakes every heartbeat and counts how late it
// came: whatever else of this process ran on that core waited as long.
void PacedBus::sense(int core)
{
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(core, &only);
    pthread_setaffinity_np(pthread_self(), sizeof only, &only);
    while (!stopping_) {
        // Due times are counted from now, not from the last due time, so one long delay is
        // recorded once and does not make the following wake-ups late too.
        const Clock::time_point due = Clock::now() + heartbeat;
        std::this_thread::sleep_until(due);
        const std::lock_guard<std::mutex> hold(frames_lock_);
        fell_behind(Clock::now() - due);
    }
}

void PacedBus::relay()
{
    Clock::time_point next_probe = Clock::now();
    for (;;) {
        pollfd events[] = {{wake_[0], POLLIN, 0},
                           {ends_[master].pty, POLLIN, 0},
                           {ends_[units].pty, POLLIN, 0},
                           {probe_.pty, POLLIN, 0}};
        Clock::time_point wake_at = Clock::now() + heartbeat;
        // The front is the earliest to finish, because free_at_ only grows as characters are
        // queued.
        if (!on_wire_.empty())
            wake_at = std::min(wake_at, on_wire_.front().delivered_at);
        if (!probe_sent_)
            wake_at = std::min(wake_at, next_probe);
        // An overdue time becomes a zero wait, as ppoll rejects a negative one. Nanoseconds matter
        // here: a character at 9600 baud lasts about 1.04 ms, too fine for poll's whole
        // milliseconds.
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::max(wake_at - Clock::now(), Clock::duration::zero()));
        const timespec wait{static_cast<time_t>(left.count() / 1000000000),
                            static_cast<long>(left.count() % 1000000000)};
        if (ppoll(events, 4, &wait, nullptr) == -1)
            continue;
        if (events[0].revents != 0)
            return;
        const Clock::time_point now = Clock::now();
        {
            const std::lock_guard<std::mutex> hold(frames_lock_);
            // Negative when arriving bytes ended the wait early, so only a wake-up past its time
            // is recorded.
            fell_behind(now - wake_at);
            if ((events[3].revents & POLLIN) != 0) {
                std::uint8_t probe[16];
                // Only one probe is under way at a time; the next leaves a heartbeat after this
                // one arrived.
                if (read(probe_.pty, probe, sizeof probe) > 0 && probe_sent_) {
                    fell_behind(now - *probe_sent_);
                    probe_sent_.reset();
                    next_probe = now + heartbeat;
                }
            }
            if (!probe_sent_ && now >= next_probe && write(probe_.held, "", 1) == 1)
                probe_sent_ = now;
        }
        for (const Side side : {master, units})
            if ((events[1 + side].revents & POLLIN) != 0) {
                // The events array lists master before units, matching the values of Side, so 1 +
                // side picks the right entry.
                std::uint8_t bytes[512];
                const ssize_t got = read(ends_[side].pty, bytes, sizeof bytes);
                if (got > 0)
                    place(side, bytes, static_cast<std::size_t>(got), now);
            }
        deliver(Clock::now());
    }
}

// Each character goes on the wire when the bus is free; a unit's answer no
// sooner than its turn-round after the request.
void PacedBus::place(Side from, const std::uint8_t* bytes, std::size_t count, Clock::time_point now)
{
    const std::lock_guard<std::mutex> hold(frames_lock_);
    for (std::size_t i = 0; i < count; ++i) {
        // Both sides share free_at_, which makes the bus half-duplex: ten bytes read at once at
        // 4800 baud start about 2.08 ms apart, and the other side's bytes queue behind them.
        Clock::time_point start = std::max(now, free_at_);
        const bool continues = !frames_.empty() && frames_.back().from_master == (from == master) &&
                               start - frames_.back().end <= character_ * 3 / 2;
        if (!continues) {
            if (from == units && !frames_.empty() && frames_.back().from_master) {
                // With a request ending at 100 ms and a delay of 20 ms, an answer read at 105 ms
                // starts at 120 ms. One read at 130 ms starts at 130 ms, and 10 ms of lag are
                // recorded.
                const Clock::time_point turned_round = frames_.back().end + settings_.answer_delay;
                fell_behind(now - turned_round);
                start = std::max(start, turned_round);
            }
            Frame frame;
            frame.from_master = from == master;
            frame.written = now;
            frame.start = start;
            frame.address = bytes[i];
            frames_.push_back(frame);
            if (from == master)
                echo_position_ = 0;
        }
        free_at_ = start + character_;
        frames_.back().end = free_at_;
        ++frames_.back().characters;
        std::uint8_t echo = bytes[i];
        if (from == master && settings_.spoil_echo && echo_position_ == spoiled_echo_byte)
            echo ^= 0x01;
        echo_position_ += from == master;
        // Due when its last bit is through, which is also when the next character may start.
        on_wire_.push_back({bytes[i], echo, from, free_at_});
    }
}

// What has passed the wire reaches the other side, and the master's own
// characters the master too when the bus echoes.
void PacedBus::deliver(Clock::time_point now)
{
    // Bytes are gathered under the lock and written after it is released, so the sensors and the
    // test do not wait on terminal writes.
    std::vector<std::uint8_t> to[2];
    {
        const std::lock_guard<std::mutex> hold(frames_lock_);
        while (!on_wire_.empty() && on_wire_.front().delivered_at <= now) {
            const Character& passed = on_wire_.front();
            fell_behind(now - passed.delivered_at);
            if (passed.from == master) {
                to[units].push_back(passed.byte);
                if (settings_.echo)
                    to[master].push_back(passed.echo);
            } else {
                to[master].push_back(passed.byte);
            }
            on_wire_.pop_front();
        }
    }
    for (const Side side : {master, units})
        write_all(ends_[side].pty, to[side].data(), to[side].size());
}
