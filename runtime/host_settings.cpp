#include "runtime/host_settings.h"

#include <string>

namespace hostrt {
namespace {

using BAOSetting = SMDVDevice::BAOSetting;

const Json::Value& member(const Json::Value& object, const char* name)
{
    static const Json::Value absent;
    if (!object.isObject())
        return absent;
    const Json::Value* found = object.find(name, name + std::char_traits<char>::length(name));
    return found ? *found : absent;
}

struct FlagField {
    const char* name;
    bool BAOSetting::*field;
};

struct NumberField {
    const char* name;
    float BAOSetting::*field;
};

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

BAOSetting ao_setting_of(const Json::Value& object)
{
    BAOSetting setting;
    for (const FlagField& flag : flag_fields)
        if (member(object, flag.name).isBool())
            setting.*flag.field = member(object, flag.name).asBool();
    for (const NumberField& number : number_fields)
        if (member(object, number.name).isNumeric())
            setting.*number.field = member(object, number.name).asFloat();
    if (member(object, "last_time").isUInt())
        setting.last_time = member(object, "last_time").asUInt();
    return setting;
}

}  // namespace

void apply_host_settings(SMDVDevice& device, const Json::Value& settings)
{
    const Json::Value& host = member(settings, "hostSetting");
    device.alarm_levels.clear();
    device.alarm_thresholds.clear();
    device.ao_settings.clear();
    const Json::Value& levels = member(host, "alarm_levels");
    if (levels.isObject())
        for (auto it = levels.begin(); it != levels.end(); ++it)
            if (it->isInt())
                device.alarm_levels[it.name()] = it->asInt();
    const Json::Value& thresholds = member(host, "alarm_thresholds");
    if (thresholds.isObject())
        for (auto it = thresholds.begin(); it != thresholds.end(); ++it)
            if (it->isNumeric())
                device.alarm_thresholds[it.name()] = it->asFloat();
    const Json::Value& ao = member(host, "ao_settings");
    if (ao.isObject())
        for (auto it = ao.begin(); it != ao.end(); ++it)
            if (it->isObject())
                device.ao_settings[it.name()] = ao_setting_of(*it);
}

}  // namespace hostrt
