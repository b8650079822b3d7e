#pragma once
// The stand-in host base's own part of a device's settings.

#include "common/json_member.h"
#include "host/smd_vdevice.h"

#include <json/value.h>

#include <string>
#include <vector>

namespace hostrt {

// Replaces the device's alarm_levels, alarm_thresholds and ao_settings with
// what settings["hostSetting"] gives: {"alarm_levels": {ID: int},
// "alarm_thresholds": {ID: number}, "ao_settings": {SIGNAL_ID: {field: value}}}.
// Absent members leave a table empty; members of the wrong JSON type are
// skipped.
void apply_host_settings(SMDVDevice& device, const Json::Value& settings);

// What apply_host_settings skips or ignores in settings["hostSetting"], one
// note each: "\"hostSetting\"/\"alarm_levels\" member \"A2\" is a text, not a
// whole number: ignored".
std::vector<std::string> host_settings_warnings(const Json::Value& settings);

// Members of the settings object, read as the plug-in reads its own.
using common::member;

// A JSON value's kind as a user reads it: "a text", "an array", ...
const char* kind_of(const Json::Value& value);

}  // namespace hostrt
