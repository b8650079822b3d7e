#pragma once
// The stand-in host base's own part of a device's settings.

#include "host/smd_vdevice.h"

#include <json/value.h>

namespace hostrt {

// Replaces the device's alarm_levels, alarm_thresholds and ao_settings with
// what settings["hostSetting"] gives: {"alarm_levels": {ID: int},
// "alarm_thresholds": {ID: number}, "ao_settings": {SIGNAL_ID: {field: value}}}.
// Absent members leave a table empty; members of the wrong JSON type are
// skipped.
void apply_host_settings(SMDVDevice& device, const Json::Value& settings);

}  // namespace hostrt
