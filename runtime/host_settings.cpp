/*
 * Reads the "hostSetting" object of a device's settings into the device's three tables, and can
 * instead list what in that object cannot be used. Both entry points run the same reader: applying
 * passes a device and no list, asking for warnings passes a list and no device, so the warnings
 * follow the very checks that applying makes. An entry of the wrong type costs only itself; the
 * reading goes on with the next one.
 */
#include "runtime/host_settings.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace hostrt {
namespace {

using BAOSetting = SMDVDevice::BAOSetting;

// Ties a JSON name to a pointer to member, so that ao_setting_of finds the target by name and one
// type check serves the whole table.
struct FlagField {
    const char* name;
    bool BAOSetting::*field;
};

struct NumberField {
    const char* name;
    float BAOSetting::*field;
};

// A further bool field of the setting needs only a line here; a float one goes in number_fields.
const FlagField flag_fields[] = {
    {"abs_enabled", &BAOSetting::abs_enabled},
    {"pct_enabled", &BAOSetting::pct_enabled},
    {"period_enabled", &BAOSetting::period_enabled},
};

const NumberField number_fields[] = {
    {"abs_band", &BAOSetting::abs_band},
    {"pct_band", &BAOSetting::pct_band},
    {"period_minutes", &BAOSetting::period_minutes},
    {"last_value", &BAOSetting::last_value},
};

}  // namespace

const char* kind_of(const Json::Value& value)
{
    // There is no default label, so a compiler that checks enum switches can point out a kind left
    // out.
    switch (value.type()) {
    case Json::nullValue: return "null";
    case Json::intValue:
    case Json::uintValue: return "a whole number";
    case Json::realValue: return "a number";
    case Json::stringValue: return "a text";
    case Json::booleanValue: return "true or false";
    case Json::arrayValue: return "an array";
    case Json::objectValue: return "an object";
    }
    return "a value";
}

namespace {

// Where what is skipped gets told; nowhere when no list is given.
struct Skipped {
    std::vector<std::string>* notes;

    void note(const std::string& where, const Json::Value& value, const char* wanted) const
    {
        if (notes != nullptr)
            notes->push_back(where + " is " + kind_of(value) + ", not " + wanted + ": ignored");
    }
};

BAOSetting ao_setting_of(const Json::Value& object, const std::string& where,
                         const Skipped& skipped)
{
    // Starts from the defaults, which a field that is absent or skipped keeps. {"abs_enabled":
    // true, "abs_band": "2"} sets abs_enabled, leaves abs_band at its default and gives one note.
    BAOSetting setting;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string name = it.name();
        const std::string field = where + " \"" + name + "\"";
        const auto flag = std::find_if(std::begin(flag_fields), std::end(flag_fields),
                                       [&](const FlagField& f) { return name == f.name; });
        const auto number = std::find_if(std::begin(number_fields), std::end(number_fields),
                                         [&](const NumberField& f) { return name == f.name; });
        if (flag != std::end(flag_fields)) {
            if (it->isBool())
                setting.*flag->field = it->asBool();
            else
                skipped.note(field, *it, "true or false");
        } else if (number != std::end(number_fields)) {
            // Whole numbers pass as well: "abs_band": 2 is read as 2.0.
            if (it->isNumeric())
                setting.*number->field = it->asFloat();
            else
                skipped.note(field, *it, "a number");
        } else if (name == "last_time") {
            // isUInt looks at the value, not just the type: 5.0 is accepted, while -1 or 2.5 is
            // skipped.
            if (it->isUInt())
                setting.last_time = it->asUInt();
            else
                skipped.note(field, *it, "a whole number of 0 or more");
        } else if (skipped.notes != nullptr) {
            // An unknown name is no type error, so it bypasses note and needs its own null check
            // above.
            skipped.notes->push_back(field + " is no field of an analogue report setting: ignored");
        }
    }
    return setting;
}

// Reads hostSetting into the device's tables when there is a device, and
// notes what it skips.
void read_host_settings(SMDVDevice* device, const Json::Value& settings, const Skipped& skipped)
{
    // A null here counts as absent and gives no note, and so does a null table below.
    const Json::Value& host = member(settings, "hostSetting");
    if (!host.isNull() && !host.isObject())
        skipped.note("\"hostSetting\"", host, "an object");
    const Json::Value& levels = member(host, "alarm_levels");
    const Json::Value& thresholds = member(host, "alarm_thresholds");
    const Json::Value& ao = member(host, "ao_settings");
    const struct {
        const char* name;
        const Json::Value& table;
    } tables[] = {{"alarm_levels", levels}, {"alarm_thresholds", thresholds}, {"ao_settings", ao}};
    for (const auto& table : tables)
        if (!table.table.isNull() && !table.table.isObject())
            skipped.note(std::string("\"hostSetting\"/\"") + table.name + "\"", table.table,
                         "an object");
    const auto where = [](const char* table, const std::string& name) {
        return std::string("\"hostSetting\"/\"") + table + "\" member \"" + name + "\"";
    };
    if (levels.isObject())
        for (auto it = levels.begin(); it != levels.end(); ++it) {
            // isInt also tests the range and the fraction, so asInt below cannot throw: 3.0 is
            // taken as 3, 3.5 is skipped.
            if (!it->isInt())
                skipped.note(where("alarm_levels", it.name()), *it, "a whole number");
            else if (device != nullptr)
                device->alarm_levels[it.name()] = it->asInt();
        }
    if (thresholds.isObject())
        for (auto it = thresholds.begin(); it != thresholds.end(); ++it) {
            if (!it->isNumeric())
                skipped.note(where("alarm_thresholds", it.name()), *it, "a number");
            else if (device != nullptr)
                device->alarm_thresholds[it.name()] = it->asFloat();
        }
    if (ao.isObject())
        for (auto it = ao.begin(); it != ao.end(); ++it) {
            const std::string at = where("ao_settings", it.name());
            if (!it->isObject())
                skipped.note(at, *it, "an object");
            else {
                // Read even without a device, since this call is what notes the faulty fields
                // inside the setting.
                const BAOSetting setting = ao_setting_of(*it, at, skipped);
                if (device != nullptr)
                    device->ao_settings[it.name()] = setting;
            }
        }
}

}  // namespace

void apply_host_settings(SMDVDevice& device, const Json::Value& settings)
{
    // Emptied first, so that an ID which the new settings no longer name does not stay behind from
    // an earlier call.
    device.alarm_levels.clear();
    device.alarm_thresholds.clear();
    device.ao_settings.clear();
    read_host_settings(&device, settings, Skipped{nullptr});
}

std::vector<std::string> host_settings_warnings(const Json::Value& settings)
{
    std::vector<std::string> notes;
    read_host_settings(nullptr, settings, Skipped{&notes});
    return notes;
}

}  // namespace hostrt
