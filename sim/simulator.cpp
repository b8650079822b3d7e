/*
 * Serves one or more simulated units on a single Modbus line from a thread of its own. The
 * constructor opens the link, builds the units, applies what is due at the start and only then
 * starts serve. Each round of serve runs scenarios and drift through advance, sleeps in poll until
 * a request, a deadline or stop, and passes requests through receive to answer, where a
 * misbehaviour may replace the normal reply. The pipe wake_ ends both that sleep and a delayed
 * answer. misbehave can be called meanwhile, so each unit's picker has a mutex.
 */
#include "sim/simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// How often a serial device that has gone is looked for again.
constexpr std::chrono::seconds reopen_period{1};

// Returns its argument so that it can run inside the constructor's initialiser list, before the
// link is opened. first_slave relies on there being a unit, and the lookups by address on there
// being no duplicates.
const Options& checked(const Options& options)
{
    if (options.units.empty())
        throw std::invalid_argument("a simulated line needs a unit");
    std::set<int> slaves;
    for (const UnitOptions& unit : options.units)
        if (!slaves.insert(unit.slave).second)
            throw std::invalid_argument("two simulated units at address " +
                                        std::to_string(unit.slave));
    return options;
}

}  // namespace

// Kept behind a unique_ptr because the mutex and the atomic cannot be moved; references to a unit
// or its state also survive growth of the vector.
struct Simulator::Unit {
    explicit Unit(UnitOptions options)
        : slave(options.slave), scenario(std::move(options.scenario)), motion(options.seed),
          picker(std::move(options.misbehaviour))
    {
        load_running_unit(state);
    }

    const int slave;
    Scenario scenario;  // only the serving thread runs it
    UnitState state;
    UnitMotion motion;
    std::mutex picking;  // misbehave() replaces the picker meanwhile
    MisbehaviourPicker picker;
    std::atomic<unsigned> requests{0};
};

// link_ is made from options_, which therefore has to be initialised first.
Simulator::Simulator(Options options)
    : options_(std::move(options)), link_(open_link(checked(options_).endpoint))
{
    // The scenarios and plans are moved out of options_.units here; from now on units_ is the list
    // to use.
    for (UnitOptions& unit : options_.units)
        units_.push_back(std::make_unique<Unit>(std::move(unit)));
    if (pipe2(wake_, O_CLOEXEC) == -1)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    started_ = Clock::now();
    next_tick_ = started_ + options_.tick;
    // Run before the thread starts, so that actions at second 0 are in place when the constructor
    // returns and no other thread is touching the scenarios yet.
    advance();
    thread_ = std::thread([this] { serve(); });
}

Simulator::~Simulator()
{
    // The thread polls the pipe, so it must have ended before the descriptors are closed.
    stop();
    close(wake_[0]);
    close(wake_[1]);
}

void Simulator::stop()
{
    if (!thread_.joinable())
        return;
    const char wake = 0;
    // The byte is never read out again. It keeps the pipe readable, so a stop that cuts short a
    // pause is seen once more by the next poll in serve.
    [[maybe_unused]] const ssize_t written = write(wake_[1], &wake, 1);
    thread_.join();
}

Simulator::Unit& Simulator::unit(int slave) const
{
    for (const std::unique_ptr<Unit>& unit : units_)
        if (unit->slave == slave)
            return *unit;
    throw std::out_of_range("no simulated unit at address " + std::to_string(slave));
}

int Simulator::first_slave() const
{
    return units_.front()->slave;
}

UnitState& Simulator::state(int slave) const
{
    return unit(slave).state;
}

unsigned Simulator::requests() const
{
    unsigned all = 0;
    for (const std::unique_ptr<Unit>& unit : units_)
        all += unit->requests;
    return all;
}

unsigned Simulator::requests(int slave) const
{
    return unit(slave).requests;
}

void Simulator::misbehave(int slave, MisbehaviourPlan plan)
{
    // The unit's request count goes on: after 10 requests, a new plan that picks number 3 hits
    // nothing, while number 11 is the next to arrive.
    Unit& changed = unit(slave);
    std::lock_guard<std::mutex> lock(changed.picking);
    changed.picker = MisbehaviourPicker(std::move(plan));
}

void Simulator::serve()
{
    std::vector<pollfd> events;
    for (;;) {
        // Built afresh each round, as the link's descriptors may change when it is reopened. The
        // pipe stays at index 0.
        events.assign(1, {wake_[0], POLLIN, 0});
        for (const int descriptor : link_->descriptors())
            events.push_back({descriptor, POLLIN, 0});
        int wait = advance();
        if (!link_->lost().empty()) {
            const auto until_reopen =
                std::chrono::ceil<std::chrono::milliseconds>(next_reopen_ - Clock::now()).count();
            // On a fresh loss next_reopen_ is still the clock's epoch, long past, so the wait
            // becomes 0 and reopen reports the loss at once.
            const int reopen_wait =
                static_cast<int>(std::max<decltype(until_reopen)>(until_reopen, 0));
            // A negative wait means no deadline and must not win the minimum; otherwise the nearer
            // one counts, 400 of 400 and 1000.
            wait = wait < 0 ? reopen_wait : std::min(wait, reopen_wait);
        }
        const int ready = poll(events.data(), events.size(), wait);
        if (events[0].revents != 0)
            return;
        for (std::size_t i = 1; ready > 0 && i < events.size(); ++i)
            if (events[i].revents != 0 && link_->ready(events[i].fd, events[i].revents))
                receive();
        while (link_->pending())
            receive();
        reopen();
    }
}

// While the serial device is gone: says so once, then looks for it again
// every reopen_period, and says when it is back.
void Simulator::reopen()
{
    const std::string lost = link_->lost();
    if (lost.empty())
        return;
    const Clock::time_point now = Clock::now();
    const std::string device = hostrt::endpoint_text(link_->endpoint());
    // The default time point marks a loss not yet reported. The first pass only reports it; the
    // first attempt comes a reopen_period later.
    if (next_reopen_ == Clock::time_point()) {
        if (options_.report)
            options_.report(device + " is gone (" + lost + "); opening it again every " +
                            std::to_string(reopen_period.count()) + " s");
    } else if (now < next_reopen_) {
        return;
    } else if (link_->reopen()) {
        // Back to the default, so that the next loss is reported again.
        next_reopen_ = Clock::time_point();
        if (options_.report)
            options_.report(device + " is back; serving again");
        return;
    }
    next_reopen_ = now + reopen_period;
}

// Runs the scenarios' actions and the drift that are due; returns how many
// milliseconds until the next is, -1 when none ever is.
int Simulator::advance()
{
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next;
    const std::chrono::duration<double> elapsed = now - started_;
    for (const std::unique_ptr<Unit>& unit : units_)
        if (const std::optional<double> at = unit->scenario.run_due(elapsed.count(), unit->state)) {
            const Clock::time_point due = started_ + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(*at));
            next = next ? std::min(*next, due) : due;
        }
    // A tick of 0 switches the drift off.
    if (options_.tick.count() > 0) {
        // Catches up on missed ticks: with a tick of 1 s, next_tick_ at 1 s and now at 3.5 s, it
        // steps three times and leaves next_tick_ at 4 s.
        for (; next_tick_ <= now; next_tick_ += options_.tick)
            for (const std::unique_ptr<Unit>& unit : units_)
                unit->motion.step(unit->state);
        next = next ? std::min(*next, next_tick_) : next_tick_;
    }
    if (!next)
        return -1;
    // Rounded up, since a remainder of 0.4 ms cut to 0 would make serve spin until the time came.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return static_cast<int>(std::min<decltype(wait)>(wait, std::numeric_limits<int>::max()));
}

void Simulator::receive()
{
    std::uint8_t request[MODBUS_MAX_ADU_LENGTH];
    const int length = link_->receive(request);
    if (length == -1) {
        // errno is passed on at once, before another call can change it.
        link_->recover(errno);
        return;
    }
    // The unit's address is the last byte of the header: index 6 of 7 on TCP, index 0 of 1 on RTU.
    const int header = modbus_get_header_length(link_->context());
    Unit* addressed = nullptr;
    for (const std::unique_ptr<Unit>& unit : units_)
            if (unit->slave == request[header - 1])
                addressed = unit.get();
    // Such requests do not count in any unit's number of requests.
    if (addressed == nullptr)
        link_->unserved(request, length);
    else
        answer(*addressed, request, length);
}

void Simulator::answer(Unit& unit, const std::uint8_t* request, int length)
{
    modbus_t* const context = link_->context();
    const RequestHead head = parse_request(request, length, modbus_get_header_length(context));
    const std::chrono::duration<double> elapsed = Clock::now() - started_;
    // A copy, because the picked entry lives in the picker, which misbehave may replace as soon as
    // the lock is released.
    std::optional<Misbehaviour> misbehaviour;
    {
        std::lock_guard<std::mutex> lock(unit.picking);
        if (const Misbehaviour* picked = unit.picker.pick(++unit.requests, head, elapsed.count()))
            misbehaviour = *picked;
    }
    const auto reply = [&] { unit.state.answer(context, request, length, head); };
    if (!misbehaviour) {
        reply();
        return;
    }
    switch (misbehaviour->kind) {
    case Misbehaviour::Kind::drop:
        break;
    // An exception answer carries the function code with its top bit set: function 3 with
    // parameter 2 gives the bytes 0x83 and 0x02.
    case Misbehaviour::Kind::exception:
        // libmodbus sends only the codes it knows; the unit sends any it is told to.
        link_->send_answer(request, {static_cast<std::uint8_t>(head.function | 0x80),
                                     static_cast<std::uint8_t>(misbehaviour->parameter)});
        break;
    case Misbehaviour::Kind::corrupt:
        link_->send_spoiled(reply);
        break;
    // The pause holds up the whole line, other units included; advance makes up the missed drift
    // and actions afterwards. If stop comes first, the answer is neither sent nor counted.
    case Misbehaviour::Kind::delay:
        if (pause(std::chrono::milliseconds(misbehaviour->parameter))) {
            reply();
            ++late_answers_;
        }
        break;
    }
}

// Waits unless stopped meanwhile; false when stopped.
bool Simulator::pause(std::chrono::milliseconds span)
{
    pollfd wake{wake_[0], POLLIN, 0};
    return poll(&wake, 1, static_cast<int>(span.count())) == 0;
}

}  // namespace sim
