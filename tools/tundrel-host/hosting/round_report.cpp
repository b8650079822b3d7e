/*
 * Puts a round into words: a head line with readings followed by alarm changes, or a single line
 * saying why the round did not complete. The alarm lines come from comparing the alarms that are
 * true in the snapshot with the set kept from the previous completed round, so each unit needs its
 * own RoundReport, fed in round order. unfinished() is static and leaves that set alone, so a
 * change across a failed round is still told at the next completed one.
 */
#include "hosting/round_report.h"

#include "driver/snapshot_members.h"

#include <cstdio>

namespace {

using namespace snapshot_member;

// One decimal, as the unit measures; "-" when the snapshot lacks the value.
std::string reading(const Json::Value& snapshot, const char* name)
{
    const Json::Value& value = snapshot[name];
    if (!value.isNumeric())
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value.asDouble());
    return text;
}

std::string milliseconds(const vocab::Exchanges& exchanges)
{
    return std::to_string(exchanges.duration.count()) + " ms";
}

}  // namespace

std::vector<std::string> RoundReport::completed(int round, const vocab::Exchanges& round_exchanges,
                                                const Json::Value& snapshot)
{
    const std::string head =
        "round " + std::to_string(round) + ": complete in " + milliseconds(round_exchanges);
    // Returning here keeps active_ as it was; going on with an empty set would report every alarm
    // as cleared.
    if (!snapshot.isObject())
        return {head + ": the plug-in handed out no snapshot"};

    std::set<std::string> active;
    const Json::Value& alarms = snapshot[alarm_states];
    for (const std::string& name : alarms.getMemberNames())
        if (alarms[name].asBool())
            active.insert(name);
    const Json::Value& on_off = snapshot[unit_on_off];

    std::vector<std::string> lines = {
        head + ": return air " + reading(snapshot, return_air_temperature) + " °C " +
        reading(snapshot, return_air_humidity) + " %RH, unit " +
        (on_off.isString() ? on_off.asString() : "-") + ", " + std::to_string(active.size()) +
        (active.size() == 1 ? " alarm" : " alarms") + " active"};
    // Both loops need the old active_, so it is replaced only after them. With {A, B} before and
    // {B, C} now, they tell that C became active and A cleared.
    for (const std::string& name : active)
        if (active_.count(name) == 0)
            lines.push_back("alarm became active: " + name);
    for (const std::string& name : active_)
        if (active.count(name) == 0)
            lines.push_back("alarm cleared: " + name);
    active_ = std::move(active);
    return lines;
}

std::string RoundReport::unfinished(int round, const vocab::Exchanges& round_exchanges)
{
    const std::string head = "round " + std::to_string(round) + ": ";
    if (round_exchanges.failed)
        return head + "failed at block " + std::to_string(round_exchanges.failed_at) + " (" +
               vocab::request_text(round_exchanges.failed->request) + ") after " +
               milliseconds(round_exchanges) + ": " + round_exchanges.failed->what();
    if (round_exchanges.stopped)
        return head + "stopped after " + std::to_string(round_exchanges.performed) +
               " blocks, " + milliseconds(round_exchanges);
    return head + "the plug-in asked for nothing";
}
