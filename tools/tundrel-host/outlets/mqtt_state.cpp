/*
 * Prepares a round's snapshot for publishing: the signal catalog says how many decimals each value
 * keeps, and the result is written as compact JSON. The caller's snapshot is left unchanged, as
 * rounding works on a copy.
 */
#include "outlets/mqtt_state.h"

#include "outlets/signal_catalog.h"
#include "text/json_text.h"

#include "driver/snapshot_members.h"

#include <cmath>
#include <iomanip>
#include <sstream>

Json::Value rounded_state(const Json::Value& snapshot)
{
    Json::Value state = snapshot;
    for (const CatalogSignal& signal : SignalCatalog::instance().signals()) {
        // Tested first because operator[] on a non-const value would add the missing signal as
        // null.
        if (!state.isMember(signal.name))
            continue;
        Json::Value& value = state[signal.name];
        value = rounded_value(value, signal.decimals);
    }
    return state;
}

Json::Value rounded_value(const Json::Value& value, int decimals)
{
    if (!value.isDouble())
        return value;
    // Whole numbers as integers: a switch reads 1, not 1.0.
    const double number = rounded(value.asDouble(), decimals);
    // The limit keeps the cast within Int64; a larger number, an infinity or NaN fails the
    // comparison and stays a real.
    if (decimals == 0 && std::abs(number) < 1e15)
        return static_cast<Json::Int64>(number);
    return number;
}

std::string state_text(const Json::Value& state)
{
    json_text::Text text;
    json_text::append(text, state, json_text::Reals::shortest);
    return std::string(text.view());
}

std::string firmware_text(const Json::Value& snapshot)
{
    const Json::Value& firmware = snapshot[snapshot_member::unit_firmware];
    if (!firmware.isNumeric())
        return "";
    int decimals = 0;
    for (const CatalogSignal& signal : SignalCatalog::instance().signals())
        if (signal.name == snapshot_member::unit_firmware)
            decimals = signal.decimals;
    // Fixed notation keeps trailing zeros: 1.2 with two decimals reads "1.20".
    std::ostringstream out;
    out << std::fixed << std::setprecision(decimals) << firmware.asDouble();
    return out.str();
}
