#pragma once
// Home Assistant's discovery configs for one unit of the site: a device per
// unit, a sensor per numeric signal with its unit and classes, an enum sensor
// per text setting or state, a binary sensor per switch and per alarm point.
// Every entity is available only while both the gateway (its last will) and
// the unit (its own reachability) say so.

#include <json/value.h>

#include <string>
#include <vector>

struct DiscoveredUnit {
    std::string node_id;        // node_id_of(site id, unit): ids of the device and its entities
    std::string name;           // the unit's name in the site
    std::string topic;          // the unit's topics are below it
    std::string gateway_topic;  // the gateway's own online/offline
    std::string firmware;       // the unit's software version as it shows it, "" until known
    int expire_after_s;         // a value older than this is unknown
};

struct DiscoveryConfig {
    std::string topic;  // homeassistant/<component>/<node id>/<object id>/config
    Json::Value config;
};

std::vector<DiscoveryConfig> discovery_configs(const DiscoveredUnit& unit);

// Distinct (site, unit) pairs never give the same id. Both made of
// lower-case ASCII letters and digits only: "tundrel_<site>_<unit>", as ids
// always were. Otherwise "tundrel_<site>__<unit>", each byte other than a
// lower-case letter or digit written as '_' and two hex digits ("siteA":
// "site_41", "hall_b": "hall_5fb"); such a part never holds "__" nor ends
// in '_', and a plain id never holds "__".
std::string node_id_of(const std::string& site_id, const std::string& unit);
