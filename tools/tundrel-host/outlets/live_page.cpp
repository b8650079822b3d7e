#include "outlets/live_page.h"

#include "driver/snapshot_members.h"
#include "outlets/signal_catalog.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using snapshot_member::update_time;

double epoch_seconds(std::chrono::system_clock::time_point time)
{
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

Json::Value alarms(const LiveData& data)
{
    std::vector<std::pair<std::chrono::system_clock::time_point, std::string>> active;
    for (const auto& [name, since] : data.active_since)
        active.emplace_back(since, name);
    std::sort(active.begin(), active.end());
    Json::Value list(Json::arrayValue);
    for (const auto& [since, name] : active) {
        Json::Value alarm(Json::objectValue);
        alarm["name"] = name;
        alarm["since"] = epoch_seconds(since);
        list.append(alarm);
    }
    return list;
}

Json::Value groups(const Json::Value& snapshot)
{
    std::vector<Group> order;
    Json::Value by_group(Json::objectValue);
    for (const CatalogSignal& signal : SignalCatalog::instance().signals()) {
        const std::string title = group_title(signal.group);
        if (!by_group.isMember(title))
            order.push_back(signal.group);
        Json::Value row(Json::objectValue);
        row["name"] = signal.name;
        row["value"] = snapshot[signal.name];
        if (const char* unit = form_of(signal.quantity).unit)
            row["unit"] = unit;
        by_group[title].append(row);
    }
    std::sort(order.begin(), order.end());
    Json::Value list(Json::arrayValue);
    for (const Group group : order) {
        Json::Value entry(Json::objectValue);
        entry["title"] = group_title(group);
        entry["signals"] = by_group[group_title(group)];
        list.append(entry);
    }
    return list;
}

Json::Value trend(const LiveData& data)
{
    Json::Value out(Json::objectValue);
    Json::Value& series = out["series"] = Json::Value(Json::arrayValue);
    for (std::size_t i = 0; i < std::size(trend_signals); ++i) {
        out["names"].append(trend_signals[i]);
        out["units"].append(form_of(quantity_named(trend_signals[i])).unit);
        series.append(Json::Value(Json::arrayValue));
    }
    out["t"] = Json::Value(Json::arrayValue);
    for (const TrendPoint& point : data.trend) {
        out["t"].append(epoch_seconds(point.time));
        for (std::size_t i = 0; i < point.values.size(); ++i)
            series[static_cast<Json::ArrayIndex>(i)].append(
                std::isnan(point.values[i]) ? Json::Value() : Json::Value(point.values[i]));
    }
    return out;
}

}  // namespace

Json::Value page_document(const LiveData& data, std::chrono::system_clock::time_point now)
{
    Json::Value page(Json::objectValue);
    page["line"] = !data.line_up ? "unknown" : *data.line_up ? "up" : "down";
    page["last_round"] = data.last_round;
    page["alarms"] = alarms(data);
    page["trend"] = trend(data);
    if (!data.snapshot) {
        page["groups"] = Json::Value(Json::arrayValue);
        return page;
    }
    page["round_age_s"] = std::chrono::duration<double>(now - *data.snapshot_time).count();
    page["time"] = (*data.snapshot)[update_time];
    page["groups"] = groups(*data.snapshot);
    return page;
}
