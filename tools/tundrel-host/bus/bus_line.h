#pragma once
// One line of the site and the units on it, served from a thread of its own.
// Every exchange on the line goes through here, one at a time. The unit due
// first (of several due, the one started least recently) starts its round; a
// unit that falls due while another's round is under way goes ahead of that
// round's next exchange and runs its own round, so that a slow unit holds
// the others up by at most the one exchange in flight: of the rounds under
// way, the one started last goes on first, and a unit already due when it
// started waits for its end. It goes ahead only while it has had less of
// the line than that round's unit, so that on a line with more work than
// time every unit gets its share and none is put off for ever. A write goes
// in between exchanges, ahead of polls, once its unit is between rounds.
// Units probed (unreachable ones, and those that never answered) go one at
// a time, and probes take at most a quarter of the line's time. A line that cannot be opened, or is lost, is reported down
// once: every round under way ends there, none counts against its unit, and
// the line is reopened with back-off until it is back (unless the poll has a
// set number of rounds); then every unit starts afresh.

#include "bus/line_backoff.h"
#include "bus/line_driver.h"
#include "bus/line_progress.h"
#include "bus/unit_schedule.h"
#include "hosting/event_log.h"
#include "hosting/history_writer.h"
#include "hosting/plugin.h"
#include "hosting/round_report.h"
#include "hosting/service_notifier.h"
#include "hosting/stop_signal.h"
#include "outlets/mqtt_outlet.h"
#include "outlets/outlets.h"
#include "site/site_plan.h"

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A unit of the line and everything that is its own.
struct BusUnit {
    BusUnit(UnitPlan unit_plan, Plugin::Device unit_device, std::unique_ptr<HistoryWriter> unit_history,
            int unreachable_after);

    UnitPlan plan;
    Plugin::Device device;
    std::unique_ptr<HistoryWriter> history;
    std::optional<std::string> saved;  // the image the plug-in saved in this round
    RoundReport report;
    UnitSchedule schedule;
    std::optional<vocab::Exchanges> in_round;  // the round under way
    int round = 0;
    int unfinished = 0;
    unsigned long long started = 0;  // when its last round started, in the line's count
    std::chrono::steady_clock::time_point started_at{};  // the same, on the clock
    bool probing = false;            // the round under way is a probe
    // Its account of the line's time: where its round under way started, and
    // where its last round ended.
    std::chrono::steady_clock::duration share_start{};
    std::chrono::steady_clock::duration share_end{};
    // The line's time in other units' failed rounds since it was due.
    std::chrono::steady_clock::duration others_failing{};
    bool said_slow = false;          // its rounds were said to take longer than its interval
    // What the outlets were last told of its reachability; unknown before
    // its first complete round or failure.
    std::optional<bool> told_reachable;
};

// What every line of a poll shares.
struct BusContext {
    const StopSignal& stop;
    ServiceNotifier& service;
    EventLog& log;
    Outlets& outlets;
    long long rounds;  // per unit; 0: until stopped
    bool name_units;   // a site of several units: its lines name the unit
};

class BusLine {
public:
    // Opens the line: with a set number of rounds, throws std::runtime_error
    // naming it when it cannot; else reports it down and tries again later.
    // A serial device another program holds is refused either way
    // (hostrt::PortInUse).
    BusLine(LineChoice line, BusContext& context);
    // Puts a unit on the line; before run() only.
    void add_unit(std::unique_ptr<BusUnit> unit);

    // Polls until stopped, or until every unit had its rounds; then its
    // progress is no longer watched.
    void run();

    // Takes a write for a unit of this line; false when the unit is not on it.
    bool take_write(const vocab::RegisterWrite& write);

    const LineProgress& progress() const { return progress_; }
    // Rounds of its units that did not complete.
    int unfinished() const;
    const std::string& name() const { return name_; }

private:
    void poll();
    LineDriver* open();
    void start_round(BusUnit& unit);
    void end_round(BusUnit& unit);
    void make_writes(LineDriver& driver);
    void expire_writes();
    BusUnit* next_unit(std::chrono::steady_clock::time_point now);
    void report_down(const std::string& reason);
    void lose_line(const std::string& reason);
    std::chrono::steady_clock::time_point due_of(const BusUnit& unit) const;
    std::chrono::steady_clock::duration share_of(const BusUnit& unit, std::chrono::steady_clock::time_point now) const;
    void note_failed_round(const BusUnit& unit, std::chrono::steady_clock::duration spent);
    void note_slow(BusUnit& unit, const vocab::Exchanges& done);
    void tell_reachable(BusUnit& unit, bool reachable);
    void say_unit(const BusUnit& unit, const std::string& text) const;
    void publish_figures();

    const LineChoice line_;
    const std::string name_;
    std::vector<std::unique_ptr<BusUnit>> units_;
    BusContext& context_;
    std::optional<LineDriver> driver_;
    std::string down_reason_;
    LineBackoff backoff_;
    LineProgress progress_;
    unsigned long long rounds_started_ = 0;
    // No probe starts before this: probes take at most a quarter of the line.
    std::chrono::steady_clock::time_point probe_free_{};
    // When the line's last failed round ended.
    std::chrono::steady_clock::time_point last_failure_{};

    std::mutex writes_mutex_;
    std::deque<vocab::RegisterWrite> writes_;

    vocab::LineFigures figures_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};
