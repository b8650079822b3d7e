/*
 * Turns live data into the JSON documents and the overview page that the HTTP server sends.
 * page_document() describes one unit with its alarms, trend and grouped signals; site_document()
 * gives a short row per unit, which site_page() renders as an HTML table. Both documents use
 * unit_state() for the state and the signal catalog for decimals, so the pages agree. Nothing is
 * kept between calls: everything comes from the arguments and the catalog.
 */
#include "outlets/live_page.h"

#include "driver/snapshot_members.h"
#include "outlets/mqtt_state.h"
#include "outlets/signal_catalog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using snapshot_member::update_time;

// Times to the millisecond: what a page can show, without a double's noise.
double epoch_seconds(std::chrono::system_clock::time_point time)
{
    return rounded(std::chrono::duration<double>(time.time_since_epoch()).count(), 3);
}

// The order is the precedence: a line known to be down hides the unit's own state, and an
// unreachable unit is not "ok" even if an old snapshot remains. An unknown line state does not
// count as down.
const char* unit_state(const LiveData& data)
{
    if (data.line_up && !*data.line_up)
        return "line down";
    if (!data.reachable)
        return "unreachable";
    return data.snapshot ? "ok" : "waiting";
}

double seconds_between(std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point to)
{
    return rounded(std::chrono::duration<double>(to - from).count(), 3);
}

Json::Value alarms(const LiveData& data)
{
    std::vector<std::pair<std::chrono::system_clock::time_point, std::string>> active;
    // The time goes first in the pair so that the plain sort puts the oldest alarm first; alarms
    // that began together are ordered by name.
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
        // by_group gains the title further down, so each group enters the order once, at its first
        // signal.
        if (!by_group.isMember(title))
            order.push_back(signal.group);
        Json::Value row(Json::objectValue);
        row["name"] = signal.name;
        row["value"] = rounded_value(snapshot[signal.name], signal.decimals);
        // A number's text keeps its places: 24.0, not 24.
        if (signal.numeric && signal.decimals > 0)
            row["decimals"] = signal.decimals;
        if (const char* unit = form_of(signal.quantity).unit)
            row["unit"] = unit;
        // The first append turns the null member into an array. Rows keep the catalog's order
        // within their group; only the groups themselves are sorted.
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

// A linear search of the catalog; a name it does not hold gets 0 decimals.
int decimals_of(const char* name)
{
    for (const CatalogSignal& signal : SignalCatalog::instance().signals())
        if (signal.name == name)
            return signal.decimals;
    return 0;
}

Json::Value trend(const LiveData& data)
{
    Json::Value out(Json::objectValue);
    // The reference stays valid while other members are added to out, because a Json object keeps
    // its members in a map whose nodes do not move.
    Json::Value& series = out["series"] = Json::Value(Json::arrayValue);
    int decimals[std::size(trend_signals)];
    for (std::size_t i = 0; i < std::size(trend_signals); ++i) {
        decimals[i] = decimals_of(trend_signals[i]);
        // The page is given no negative number of places, while decimals[i] keeps the catalog's
        // figure for the rounding below.
        out["decimals"].append(std::max(decimals[i], 0));
        out["names"].append(trend_signals[i]);
        out["units"].append(form_of(quantity_named(trend_signals[i])).unit);
        series.append(Json::Value(Json::arrayValue));
    }
    out["t"] = Json::Value(Json::arrayValue);
    for (const TrendPoint& point : data.trend) {
        out["t"].append(epoch_seconds(point.time));
        // Values stand in the order of trend_signals: index i picks both the series and its
        // decimals, so a point must not hold more values than there are names. NaN becomes null,
        // as JSON has no NaN, and each series stays as long as "t".
        for (std::size_t i = 0; i < point.values.size(); ++i)
            series[static_cast<Json::ArrayIndex>(i)].append(
                std::isnan(point.values[i]) ? Json::Value() : rounded_value(point.values[i], decimals[i]));
    }
    return out;
}

}  // namespace

Json::Value page_document(const std::string& unit, bool overview, const LiveData& data,
                          std::chrono::system_clock::time_point now)
{
    Json::Value page(Json::objectValue);
    page["unit"] = unit;
    page["overview"] = overview;
    page["line"] = !data.line_up ? "unknown" : *data.line_up ? "up" : "down";
    page["state"] = unit_state(data);
    page["state_age_s"] = seconds_between(data.state_since, now);
    page["now"] = epoch_seconds(now);
    page["last_round"] = data.last_round;
    page["alarms"] = alarms(data);
    page["trend"] = trend(data);
    // A unit without a snapshot still gets its state, alarms and trend; groups is an empty array,
    // and round_age_s and time are left out.
    if (!data.snapshot) {
        page["groups"] = Json::Value(Json::arrayValue);
        return page;
    }
    // Relies on snapshot_time being set whenever snapshot is, as site_document() does too.
    page["round_age_s"] = seconds_between(*data.snapshot_time, now);
    page["time"] = (*data.snapshot)[update_time];
    page["groups"] = groups(*data.snapshot);
    return page;
}

namespace {

// Text safe inside HTML.
std::string escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        // Each character is replaced on its own, so the '&' of an entity just written is not
        // escaped again. The double quote matters because names are also put inside a quoted href.
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// A member missing from a row reads as null and shows as "-", so a unit that has not answered gets
// dashes instead of zeros. 24.5 with one decimal and " °C" gives "24.5 °C".
std::string fixed(const Json::Value& value, const char* unit, int decimals)
{
    if (!value.isNumeric())
        return "-";
    char text[48];
    std::snprintf(text, sizeof text, "%.*f%s", decimals, value.asDouble(), unit);
    return text;
}

}  // namespace

// Built for the overview page and for /api/site alike, so a member renamed here must be renamed in
// site_page() as well.
Json::Value site_document(const std::vector<UnitView>& units, std::chrono::system_clock::time_point now)
{
    Json::Value site(Json::objectValue);
    site["units"] = Json::Value(Json::arrayValue);
    for (const UnitView& unit : units) {
        Json::Value row(Json::objectValue);
        row["name"] = unit.unit.name;
        row["line"] = unit.unit.line;
        row["state"] = unit_state(unit.data);
        row["state_age_s"] = seconds_between(unit.data.state_since, now);
        // A unit that never answered has no alarm count to give, not 0.
        if (unit.data.snapshot) {
            row["alarms"] = static_cast<Json::UInt64>(unit.data.active_since.size());
            row["round_age_s"] = seconds_between(*unit.data.snapshot_time, now);
            row["return_air"] = rounded_value((*unit.data.snapshot)[snapshot_member::return_air_temperature],
                                              decimals_of(snapshot_member::return_air_temperature));
        }
        site["units"].append(row);
    }
    return site;
}

std::string site_page(const Json::Value& site)
{
    std::string rows;
    for (const Json::Value& unit : site["units"]) {
        const std::string name = escaped(unit["name"].asString());
        const bool ok = unit["state"] == "ok";
        // Only a troubled state shows its age, such as "unreachable for 25 s".
        const std::string state = escaped(unit["state"].asString()) + (ok ? "" : " for " + fixed(unit["state_age_s"], " s", 0));
        // A row is "fine" only when the unit is ok and has no active alarm; an ok unit with 2
        // alarms is marked "wrong". "ok" implies a snapshot, so the alarm count is present when it
        // is read.
        rows += "<tr class=\"" + std::string(ok && unit["alarms"].asUInt() == 0 ? "fine" : "wrong") +
                "\"><td data-label=\"unit\"><a href=\"/unit/" + name + "\">" + name +
                "</a></td><td data-label=\"state\">" + state + "</td><td class=\"n\" data-label=\"active alarms\">" +
                fixed(unit["alarms"], "", 0) + "</td><td class=\"n\" data-label=\"last round\">" +
                fixed(unit["round_age_s"], " s ago", 1) + "</td><td class=\"n\" data-label=\"return air\">" +
                fixed(unit["return_air"], " °C", 1) + "</td><td data-label=\"line\">" + escaped(unit["line"].asString()) +
                "</td></tr>\n";
    }
    // The style depends on the table's layout: nth-child(2) colours the state cell, and on narrow
    // screens tr:first-child hides the header row while data-label supplies the captions.
    // Reordering the columns means changing the header, the rows and this style together.
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<meta http-equiv=\"refresh\" content=\"5\"><title>tundrel site</title><style>"
           "body{font-family:sans-serif;margin:1em}table{border-collapse:collapse}"
           "td,th{padding:.3em .8em;border-bottom:1px solid #ccc;text-align:left}.n{text-align:right}"
           ".wrong td:nth-child(2){color:#b00;font-weight:bold}"
           // A phone shows each unit as a block of labelled lines.
           "@media (max-width:600px){table,tbody,tr,td{display:block}tr:first-child{display:none}"
           "tr{border-bottom:1px solid #ccc;padding:.4em 0}td{border:0;padding:.1em 0;overflow-wrap:anywhere}"
           ".n{text-align:left}td::before{content:attr(data-label) \": \";color:#666}}</style></head>"
           "<body data-loaded=\"yes\">\n"
           "<h1>Units</h1>\n<table><tr><th>unit</th><th>state</th><th class=\"n\">active alarms</th>"
           "<th class=\"n\">last round</th><th class=\"n\">return air</th><th>line</th></tr>\n" +
           rows + "</table></body></html>\n";
}
