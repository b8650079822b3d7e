#pragma once
// What the HTTP outlet shows of a whole site: each unit's LiveState, and
// each line's state and figures. Written on the poll threads, read on the
// server's threads.

#include "vocabulary/round_observer.h"
#include "outlets/live_state.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct LineView {
    std::string line;
    std::optional<bool> up;  // unknown until it was first tried
    vocab::LineFigures figures;
};

struct UnitView {
    vocab::UnitRef unit;
    LiveData data;
    RoundCounters counters;
};

class SiteState {
public:
    // The units in the site file's order.
    explicit SiteState(std::vector<vocab::UnitRef> units);

    const std::vector<vocab::UnitRef>& units() const { return units_; }
    // The unit's state; null for a name not in the site.
    LiveState* unit(const std::string& name);
    const LiveState* unit(const std::string& name) const;

    void line_changed(const std::string& line, bool up);
    void line_figures(const std::string& line, const vocab::LineFigures& figures);

    // Copies, taken under the locks.
    std::vector<UnitView> unit_views() const;
    std::vector<LineView> line_views() const;

    // More of /metrics, from an outlet that keeps figures of its own; what
    // each gives follows the site's own series.
    void add_metrics(std::function<std::string()> render);
    std::string more_metrics() const;

private:
    const std::vector<vocab::UnitRef> units_;
    std::vector<std::unique_ptr<LiveState>> states_;  // as units_
    mutable std::mutex mutex_;
    std::vector<LineView> lines_;  // in the order of their first unit
    std::vector<std::function<std::string()>> more_metrics_;
};
