#include "bus/bus_line.h"

#include "hosting/lost_output.h"
#include "hosting/round_outcome.h"

#include "bus/write_registers.h"
#include "hosting/session.h"

#include "runtime/host_runtime.h"

#include <algorithm>
#include <utility>

namespace {

// How long the line waits at most before looking for writes again.
constexpr std::chrono::milliseconds write_look(100);
// After a probe, the line is the live units' for this many times as long
// as the probe took: probes take at most a quarter of its time.
constexpr int probe_rest_parts = 3;

std::chrono::milliseconds until(std::chrono::steady_clock::time_point when)
{
    return std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(when - std::chrono::steady_clock::now()),
                      std::chrono::milliseconds(0), write_look);
}

// {"event": "line", "state": "down", "line": "tcp 127.0.0.1:502",
//  "reason": "tcp 127.0.0.1:502: Connection refused"}
Json::Value line_event(const std::string& line, const char* state, const std::string& reason)
{
    Json::Value event(Json::objectValue);
    event["event"] = "line";
    event["state"] = state;
    event["line"] = line;
    if (!reason.empty())
        event["reason"] = reason;
    return event;
}

}  // namespace

BusUnit::BusUnit(UnitPlan unit_plan, Plugin::Device unit_device, std::unique_ptr<HistoryWriter> unit_history,
                 int unreachable_after)
    : plan(std::move(unit_plan)), device(std::move(unit_device)), history(std::move(unit_history)),
      schedule(plan.interval, unreachable_after, std::chrono::steady_clock::now())
{
}

BusLine::BusLine(LineChoice line, BusContext& context)
    : line_(std::move(line)), name_(hostrt::endpoint_text(*line_.endpoint)), context_(context)
{
    try {
        driver_.emplace(*line_.endpoint, line_, context_.stop);
        driver_->watch(progress_);
        context_.outlets.line_changed(name_, true);
    } catch (const hostrt::PortInUse&) {
        // Another program on the port would spoil every exchange, and ours
        // its: refused at start rather than waited out as a line down.
        throw;
    } catch (const std::runtime_error& e) {
        if (context_.rounds != 0)
            throw;
        down_reason_ = e.what();
    }
}

void BusLine::add_unit(std::unique_ptr<BusUnit> unit)
{
    if (unit->history || context_.outlets.wants_images())
        context_.log.attach(
            *unit->device,
            [saved = &unit->saved](const hostrt::CallView& call) {
                if (std::string_view(call.name) == "SaveDeviceHistory")
                    *saved = std::string(call.bytes);
            },
            context_.name_units ? unit->plan.ref.name : std::string());
    units_.push_back(std::move(unit));
}

void BusLine::report_down(const std::string& reason)
{
    tell("line down: " + reason);
    context_.outlets.line_changed(name_, false);
    context_.log.write(line_event(name_, "down", reason));
    context_.service.status("line down: " + reason);
    // No unit behind a line that is down answers; each is reachable again
    // at its next complete round.
    for (const std::unique_ptr<BusUnit>& unit : units_)
        tell_reachable(*unit, false);
}

// The outlets hear of a change only, and of a unit's first complete round.
void BusLine::tell_reachable(BusUnit& unit, bool reachable)
{
    if (unit.told_reachable == reachable)
        return;
    unit.told_reachable = reachable;
    context_.outlets.unit_changed(unit.plan.ref, reachable);
}

LineDriver* BusLine::open()
{
    if (!driver_ && !down_reason_.empty()) {
        report_down(down_reason_);
        down_reason_.clear();
    }
    while (!driver_) {
        const auto wait_end = std::chrono::steady_clock::now() + backoff_.next();
        while (std::chrono::steady_clock::now() < wait_end) {
            progress_.mark();
            expire_writes();
            if (!context_.stop.wait_for(until(wait_end)))
                return nullptr;
        }
        progress_.mark();
        try {
            driver_.emplace(*line_.endpoint, line_, context_.stop);
        } catch (const std::runtime_error&) {
            continue;
        }
        driver_->watch(progress_);
        // The time it was down cost no unit a round: each starts afresh.
        const auto now = std::chrono::steady_clock::now();
        for (const std::unique_ptr<BusUnit>& unit : units_) {
            unit->schedule.restart(now);
            unit->others_failing = std::chrono::steady_clock::duration::zero();
        }
        tell("line up: " + name_);
        context_.outlets.line_changed(name_, true);
        context_.log.write(line_event(name_, "up", {}));
        context_.service.status("line up: " + name_);
    }
    return &*driver_;
}

bool BusLine::take_write(const vocab::RegisterWrite& write)
{
    const bool ours = std::any_of(units_.begin(), units_.end(), [&](const std::unique_ptr<BusUnit>& unit) {
        return unit->plan.ref.name == write.unit;
    });
    if (ours) {
        const std::lock_guard<std::mutex> lock(writes_mutex_);
        writes_.push_back(write);
    }
    return ours;
}

// While the line is down its writes wait; those whose deadline passes are
// answered at once, not when the line is back.
void BusLine::expire_writes()
{
    std::vector<vocab::RegisterWrite> expired;
    {
        const std::lock_guard<std::mutex> lock(writes_mutex_);
        const auto now = std::chrono::steady_clock::now();
        const auto kept = std::stable_partition(
            writes_.begin(), writes_.end(),
            [&](const vocab::RegisterWrite& write) { return !write.expired(now); });
        expired.assign(std::make_move_iterator(kept), std::make_move_iterator(writes_.end()));
        writes_.erase(kept, writes_.end());
    }
    for (const vocab::RegisterWrite& write : expired)
        context_.outlets.write_done(write, "expired");
}

// Writes asked for over MQTT or Modbus TCP, each through the plug-in as an operator's
// write is, with its outcome sent back.
void BusLine::make_writes(LineDriver& driver)
{
    const auto unit_of = [&](const vocab::RegisterWrite& write) -> BusUnit& {
        return **std::find_if(units_.begin(), units_.end(), [&](const std::unique_ptr<BusUnit>& known) {
            return known->plan.ref.name == write.unit;
        });
    };
    for (;;) {
        vocab::RegisterWrite write;
        {
            // A unit's write waits for the end of its round under way: the
            // device has a poll request outstanding.
            const std::lock_guard<std::mutex> lock(writes_mutex_);
            const auto ready = std::find_if(
                writes_.begin(), writes_.end(),
                [&](const vocab::RegisterWrite& queued) { return !unit_of(queued).in_round; });
            if (ready == writes_.end())
                return;
            write = std::move(*ready);
            writes_.erase(ready);
        }
        // Its deadline may pass while the unit's round or the writes before
        // it are made.
        if (write.expired(std::chrono::steady_clock::now())) {
            context_.outlets.write_done(write, "expired");
            continue;
        }
        BusUnit& unit = unit_of(write);
        driver.address(unit.plan.slave, unit.plan.timeout);
        std::string outcome;
        try {
            outcome = write_registers(*unit.device, driver, {write.address, write.value}).text();
        } catch (const std::runtime_error& e) {
            outcome = std::string("refused: ") + e.what();
        }
        hostrt::clear_calls(*unit.device);
        say_unit(unit, "holding register " + std::to_string(write.address) + " set to " +
                           std::to_string(write.value) +
                           (write.modbus_ticket != 0 ? " over Modbus TCP: " : " over MQTT: ") + outcome);
        context_.outlets.write_done(write, outcome);
    }
}

// A probe waits for the line's probe time, and for the probe under way.
std::chrono::steady_clock::time_point BusLine::due_of(const BusUnit& unit) const
{
    if (!unit.schedule.probed())
        return unit.schedule.due();
    const bool probe_under_way = std::any_of(units_.begin(), units_.end(), [](const std::unique_ptr<BusUnit>& other) {
        return other->in_round && other->probing;
    });
    if (probe_under_way)
        return std::chrono::steady_clock::time_point::max();
    return std::max(unit.schedule.due(), probe_free_);
}

// Where a unit not in a round would start one on the line's share clock:
// where its last round ended, but no lower than any other unit that wants
// the line now, so that one that did not want it a while banks nothing.
std::chrono::steady_clock::duration BusLine::share_of(const BusUnit& unit,
                                                      std::chrono::steady_clock::time_point now) const
{
    auto floor = std::chrono::steady_clock::duration::max();
    for (const std::unique_ptr<BusUnit>& other : units_)
        if (other.get() != &unit && (other->in_round || due_of(*other) <= now))
            floor = std::min(floor, other->in_round ? other->share_start : other->share_end);
    return floor == std::chrono::steady_clock::duration::max() ? unit.share_end : std::max(unit.share_end, floor);
}

BusUnit* BusLine::next_unit(std::chrono::steady_clock::time_point now)
{
    const auto left = [&](const BusUnit& unit) { return context_.rounds == 0 || unit.round < context_.rounds; };
    const auto first = [](auto better) {
        return [better](BusUnit* best, BusUnit& unit) { return best == nullptr || better(unit, *best) ? &unit : best; };
    };
    // A unit not known to answer (its last round failed, or it never
    // answered) goes after the answering units due that have had no round
    // since it fell due, or since the line's last failed round: what is
    // likely a time-out waits for them, never two in a row while they are
    // due, but for no more than one round of each, however busy the line.
    auto answering_waited_since = std::chrono::steady_clock::time_point::max();
    for (const std::unique_ptr<BusUnit>& unit : units_)
        if (!unit->in_round && left(*unit) && unit->schedule.answering() && due_of(*unit) <= now)
            answering_waited_since = std::min(answering_waited_since, unit->started_at);
    const auto waits = [&](const BusUnit& unit) {
        return !unit.schedule.answering() && answering_waited_since < std::max(due_of(unit), last_failure_);
    };
    // Of the units due, the one whose last round started first goes first:
    // on a line with more work than time every unit due has its turn before
    // any has another, however late each is on its steps.
    const auto by_turn = first([&](const BusUnit& a, const BusUnit& b) {
        return std::make_pair(waits(a), a.started) < std::make_pair(waits(b), b.started);
    });
    const auto by_due = first([this](const BusUnit& a, const BusUnit& b) {
        return std::make_pair(due_of(a), a.started) < std::make_pair(due_of(b), b.started);
    });
    // The round started last goes on first: a unit that fell due during a
    // slower unit's round makes its own round before that one goes on.
    const auto by_start = first([](const BusUnit& a, const BusUnit& b) { return a.started > b.started; });
    BusUnit* due = nullptr;
    BusUnit* under_way = nullptr;
    BusUnit* waiting = nullptr;
    for (const std::unique_ptr<BusUnit>& unit : units_) {
        if (unit->in_round)
            under_way = by_start(under_way, *unit);
        else if (left(*unit) && due_of(*unit) <= now)
            due = by_turn(due, *unit);
        else if (left(*unit))
            waiting = by_due(waiting, *unit);
    }
    // After a stop only the rounds under way go on, to their end.
    if (context_.stop.requested())
        return under_way;
    // Units due together take their turns; one that fell due during a round
    // goes ahead of it while it has had less of the line than that round's
    // unit with it: a unit slower than its interval lets the others by, and
    // units alike on a line over-subscribed finish their rounds in turn.
    if (due != nullptr &&
        (under_way == nullptr || (due_of(*due) > under_way->started_at &&
                                  share_of(*due, now) < under_way->share_start + under_way->in_round->spent)))
        return due;
    return under_way ? under_way : due ? due : waiting;
}

void BusLine::say_unit(const BusUnit& unit, const std::string& text) const
{
    tell(context_.name_units ? unit.plan.ref.name + ": " + text : text);
}

void BusLine::run()
{
    poll();
    progress_.finish();
}

void BusLine::poll()
{
    for (;;) {
        // A stop ends the rounds under way at their next exchange, and starts none.
        if (context_.stop.requested() && std::none_of(units_.begin(), units_.end(),
                                                      [](const std::unique_ptr<BusUnit>& u) { return u->in_round; }))
            return;
        LineDriver* const driver = open();
        if (driver == nullptr)
            return;
        make_writes(*driver);
        BusUnit* const unit = next_unit(std::chrono::steady_clock::now());
        if (unit == nullptr)
            return;
        progress_.mark();
        if (!unit->in_round) {
            if (due_of(*unit) > std::chrono::steady_clock::now()) {
                if (!context_.stop.wait_for(until(due_of(*unit))))
                    return;
                continue;
            }
            start_round(*unit);
        }
        driver->address(unit->plan.slave, unit->plan.timeout);
        if (!driver->step(*unit->device, *unit->in_round))
            end_round(*unit);
        else if (unit->in_round->line_lost && context_.rounds == 0)
            lose_line(name_ + ": " + unit->in_round->failed->what());
    }
}

// The line is gone: every round under way ends here, as the line's loss and
// none of its unit's, and the line is said down once.
void BusLine::lose_line(const std::string& reason)
{
    driver_.reset();
    for (const std::unique_ptr<BusUnit>& unit : units_)
        if (unit->in_round) {
            abandon_round(*unit->device, *unit->in_round);
            end_round(*unit);
        }
    report_down(reason);
}

void BusLine::start_round(BusUnit& unit)
{
    ++unit.round;
    unit.started = ++rounds_started_;
    unit.probing = unit.schedule.probed();
    unit.share_start = share_of(unit, std::chrono::steady_clock::now());
    unit.started_at = std::chrono::steady_clock::now();
    unit.saved.reset();
    unit.in_round.emplace();
    unit.device->RefreshStatus();
}

void BusLine::end_round(BusUnit& unit)
{
    const vocab::Exchanges done = *unit.in_round;
    unit.in_round.reset();
    unit.share_end = unit.share_start + done.spent;
    const int round = unit.round;
    // Lost with the line: the line's loss, said once for every unit.
    const bool outage = done.line_lost && context_.rounds == 0;

    // The round is over: everything that tells of it, here.
    std::string status;
    const Json::Value* snapshot = nullptr;
    if (done.complete()) {
        snapshot = fetch_snapshot(*unit.device);
        if (snapshot != nullptr)
            context_.log.write_snapshot(*snapshot, context_.name_units ? unit.plan.ref.name : std::string());
        static const Json::Value none;
        const std::vector<std::string> lines = unit.report.completed(round, done, snapshot ? *snapshot : none);
        for (const std::string& text : lines)
            say_unit(unit, text);
        status = lines.front();
        if (unit.saved && unit.history)
            try {
                unit.history->store(*unit.saved);
            } catch (const std::runtime_error& e) {
                count_lost(Output::history);
                say_unit(unit, std::string("history: image lost: ") + e.what() + " (" +
                                   std::to_string(lost(Output::history)) + " lost so far)");
            }
    } else {
        ++unit.unfinished;
        status = RoundReport::unfinished(round, done);
        if (!unit.schedule.unreachable() && !outage)
            say_unit(unit, status);
    }
    Json::Value event = round_outcome(round, done);
    event["event"] = "round";
    if (context_.name_units)
        event["unit"] = unit.plan.ref.name;
    context_.log.write(event);
    context_.outlets.round_done(
        {unit.plan.ref, round, done,
         snapshot && snapshot->isObject() ? std::make_shared<const Json::Value>(*snapshot) : nullptr,
         std::chrono::system_clock::now(),
         done.complete() && unit.saved && context_.outlets.wants_images()
             ? std::make_shared<const std::string>(*unit.saved)
             : nullptr});
    context_.service.status(context_.name_units ? unit.plan.ref.name + ": " + status : status);
    // The stand-in host keeps every call until told otherwise.
    hostrt::clear_calls(*unit.device);

    figures_.exchanges += done.performed;
    // A round ended with the line fails no exchange of its own.
    figures_.failed_exchanges += done.failed && done.failed_at <= done.performed ? 1 : 0;
    figures_.busy_s += std::chrono::duration<double>(done.spent).count();

    if (done.complete()) {
        backoff_.reset();
        tell_reachable(unit, true);
    }
    if (unit.probing)
        probe_free_ = std::chrono::steady_clock::now() + probe_rest_parts * done.spent;
    // Not the unit's fault when the line is lost: it is polled again, afresh,
    // once the line is back.
    if (!outage && !done.stopped) {
        note_slow(unit, done);
        if (!done.complete())
            note_failed_round(unit, done.spent);
        const long long missed_before = unit.schedule.missed();
        const auto others_failing = std::exchange(unit.others_failing, std::chrono::steady_clock::duration::zero());
        switch (unit.schedule.round_done(done.complete(), std::chrono::steady_clock::now(), done.spent,
                                         others_failing)) {
        case UnitSchedule::Change::unreachable:
            say_unit(unit, "unreachable: " + std::to_string(unit.schedule.unreachable_after()) +
                               " rounds in a row failed; probed from now on");
            tell_reachable(unit, false);
            break;
        case UnitSchedule::Change::reachable:
            say_unit(unit, "reachable again");
            break;
        case UnitSchedule::Change::none:
            break;
        }
        const long long missed = unit.schedule.missed() - missed_before;
        if (missed > 0) {
            figures_.missed_rounds += missed;
            if (figures_.missed_rounds == missed)
                tell("line " + name_ + " is over-subscribed: " + unit.plan.ref.name + " lost " +
                     std::to_string(missed) + " round(s) to a busy line; see tundrel_line_missed_rounds_total");
        }
    }
    publish_figures();
}

// A failed round's time (mostly a time-out) holds up the units due meanwhile:
// the rounds they lose to it are not the line's over-subscription.
void BusLine::note_failed_round(const BusUnit& unit, std::chrono::steady_clock::duration spent)
{
    const auto now = std::chrono::steady_clock::now();
    last_failure_ = now;
    for (const std::unique_ptr<BusUnit>& other : units_)
        if (other.get() != &unit)
            other->others_failing += std::clamp<std::chrono::steady_clock::duration>(
                now - std::max(other->schedule.due(), unit.started_at), std::chrono::steady_clock::duration::zero(),
                spent);
}

// A unit whose own exchanges take longer than its interval cannot keep it,
// whatever the line does: said once, and counted by unit.
void BusLine::note_slow(BusUnit& unit, const vocab::Exchanges& done)
{
    if (!done.complete() || unit.probing || unit.plan.interval <= std::chrono::steady_clock::duration::zero() ||
        done.spent <= unit.plan.interval)
        return;
    ++figures_.slow_rounds[unit.plan.ref.name];
    if (unit.said_slow)
        return;
    unit.said_slow = true;
    const auto ms = [](std::chrono::steady_clock::duration span) {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
    };
    tell("unit " + unit.plan.ref.name + " is slower than its interval: a round took " + ms(done.spent) +
         " ms of exchanges, its interval is " + ms(unit.plan.interval) +
         " ms; its rounds follow one another as they can; see tundrel_unit_slow_rounds_total");
}

void BusLine::publish_figures()
{
    figures_.elapsed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    context_.outlets.line_figures(name_, figures_);
}

int BusLine::unfinished() const
{
    int count = 0;
    for (const std::unique_ptr<BusUnit>& unit : units_)
        count += unit->unfinished;
    return count;
}
