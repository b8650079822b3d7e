/*
 * Keeps one LiveState for each unit and one LineView for each line, for the poll threads to write
 * and the HTTP server to read. units_ and the list of states are fixed after construction and are
 * read without a lock; mutex_ guards lines_ and more_metrics_.
 */
#include "outlets/site_state.h"

#include <algorithm>

SiteState::SiteState(std::vector<vocab::UnitRef> units) : units_(std::move(units))
{
    for (const vocab::UnitRef& unit : units_) {
        states_.push_back(std::make_unique<LiveState>());
        // Units that share a line get one LineView, placed where the first of them stands.
        const bool known = std::any_of(lines_.begin(), lines_.end(),
                                       [&](const LineView& line) { return line.line == unit.line; });
        if (!known)
            lines_.push_back({unit.line, std::nullopt, {}});
    }
}

LiveState* SiteState::unit(const std::string& name)
{
    // The cast only takes back the const that the other overload added.
    return const_cast<LiveState*>(static_cast<const SiteState&>(*this).unit(name));
}

const LiveState* SiteState::unit(const std::string& name) const
{
    for (std::size_t i = 0; i < units_.size(); ++i)
        if (units_[i].name == name)
            return states_[i].get();
    return nullptr;
}

void SiteState::line_changed(const std::string& line, bool up)
{
    for (std::size_t i = 0; i < units_.size(); ++i)
        if (units_[i].line == line)
            states_[i]->line_changed(line, up);
    // Taken after the units were told, so mutex_ is not held during their updates.
    const std::lock_guard<std::mutex> lock(mutex_);
    for (LineView& view : lines_)
        if (view.line == line)
            view.up = up;
}

void SiteState::line_figures(const std::string& line, const vocab::LineFigures& figures)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    for (LineView& view : lines_)
        if (view.line == line)
            view.figures = figures;
}

std::vector<UnitView> SiteState::unit_views() const
{
    std::vector<UnitView> views;
    for (std::size_t i = 0; i < units_.size(); ++i)
        views.push_back({units_[i], states_[i]->view(), states_[i]->counters()});
    return views;
}

std::vector<LineView> SiteState::line_views() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void SiteState::add_metrics(std::function<std::string()> render)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    more_metrics_.push_back(std::move(render));
}

std::string SiteState::more_metrics() const
{
    std::vector<std::function<std::string()>> renders;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // The callbacks are copied and then run without the lock: one that called line_views()
        // would otherwise deadlock, and a slow one would hold up the poll threads.
        renders = more_metrics_;
    }
    std::string text;
    for (const auto& render : renders)
        text += render();
    return text;
}
