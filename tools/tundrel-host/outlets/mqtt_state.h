#pragma once
// What MQTT publishes of a round: the unit's snapshot as its retained state,
// numbers rounded to the precision the unit's map gives them (a register read
// in tenths shows one decimal, not the noise of its single-precision
// quotient).

#include <json/value.h>

#include <string>

// The snapshot with every numeric signal rounded to its decimals, those with
// none as integers.
Json::Value rounded_state(const Json::Value& snapshot);
// One value as rounded_state gives it; anything but a real as it is.
Json::Value rounded_value(const Json::Value& value, int decimals);

// Compact JSON with the shortest numbers that read back as the same values.
std::string state_text(const Json::Value& state);

// The unit's main software version as it shows it ("1.23"), "" when the
// snapshot has none.
std::string firmware_text(const Json::Value& snapshot);
