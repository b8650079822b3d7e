/*
 * Builds Home Assistant's discovery configs for one unit as a list of topic and JSON pairs;
 * publishing them is left to the caller. An Announcer is set up with the device and availability
 * parts that each entity repeats, then the catalogue's signals and after them its alarms are
 * added, each completed through the reference that adding it returned. Topics and unique ids are
 * both built on the node id, so a unit whose node id changed would show up as a new device with
 * new entities.
 */
#include "outlets/mqtt_discovery.h"

#include "outlets/signal_catalog.h"

#include <algorithm>

namespace {

constexpr char discovery_prefix[] = "homeassistant";

bool plain_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool plain(const std::string& text)
{
    // Empty text is not plain, so an empty site id or unit name takes the escaped form in
    // node_id_of.
    return !text.empty() && std::all_of(text.begin(), text.end(), plain_char);
}

std::string escaped_part(const std::string& text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string part;
    for (const char c : text) {
        if (plain_char(c)) {
            part += c;
        } else {
            // Unsigned first: a char above 0x7f may be negative, and shifted it would index before
            // the table. '-' is 0x2d, so "a-b" becomes "a_2db".
            const auto byte = static_cast<unsigned char>(c);
            part += {'_', hex[byte >> 4], hex[byte & 0xf]};
        }
    }
    return part;
}

// A value template into the unit's state document.
std::string member(const std::string& name) { return "{{ value_json['" + name + "'] }}"; }

// Keeps a reference to the unit, which must therefore outlive it.
class Announcer {
public:
    explicit Announcer(const DiscoveredUnit& unit) : unit_(unit)
    {
        device_["identifiers"].append(unit.node_id);
        device_["name"] = "Tundrel " + unit.name;
        device_["model"] = "Tundrel";
        device_["manufacturer"] = "Tundrel";
        if (!unit.firmware.empty())
            device_["sw_version"] = unit.firmware;
        for (const std::string& topic : {unit.gateway_topic, unit.topic + "/availability"}) {
            Json::Value source(Json::objectValue);
            source["topic"] = topic;
            availability_.append(source);
        }
    }

    // The returned reference points into configs_ and holds only until the next add, which may
    // move the elements: finish one entity before adding another.
    Json::Value& add(const char* component, const std::string& object_id, const std::string& name)
    {
        Json::Value config(Json::objectValue);
        config["unique_id"] = unit_.node_id + "_" + object_id;
        config["default_entity_id"] = std::string(component) + "." + unit_.node_id + "_" + object_id;
        config["name"] = name;
        config["availability"] = availability_;
        config["availability_mode"] = "all";
        config["device"] = device_;
        configs_.push_back({std::string(discovery_prefix) + "/" + component + "/" + unit_.node_id + "/" +
                                object_id + "/config",
                            config});
        return configs_.back().config;
    }

    // An entity reading one member of the state document.
    Json::Value& add_value(const char* component, const CatalogSignal& signal)
    {
        Json::Value& config = add(component, signal.id, signal.name);
        config["state_topic"] = unit_.topic + "/state";
        config["value_template"] = member(signal.name);
        // Values of the state document expire, alarms do not: an alarm's topic is published when
        // it changes, and an expiry would make a quiet point unknown.
        config["expire_after"] = unit_.expire_after_s;
        return config;
    }

    std::vector<DiscoveryConfig> take() { return std::move(configs_); }

private:
    const DiscoveredUnit& unit_;
    Json::Value device_{Json::objectValue};
    Json::Value availability_{Json::arrayValue};
    std::vector<DiscoveryConfig> configs_;
};

}  // namespace

std::string node_id_of(const std::string& site_id, const std::string& unit)
{
    if (plain(site_id) && plain(unit))
        return "tundrel_" + site_id + "_" + unit;
    // Both parts are escaped even when only one needs it: site "a" with unit "b-1" gives
    // "tundrel_a__b_2d1".
    return "tundrel_" + escaped_part(site_id) + "__" + escaped_part(unit);
}

std::vector<DiscoveryConfig> discovery_configs(const DiscoveredUnit& unit)
{
    Announcer announce(unit);
    for (const CatalogSignal& signal : SignalCatalog::instance().signals()) {
        // on_off is tested first, so a switch becomes a binary sensor whatever its numeric flag
        // says.
        if (signal.on_off) {
            Json::Value& config = announce.add_value("binary_sensor", signal);
            config["payload_on"] = "1";
            config["payload_off"] = "0";
        } else if (!signal.numeric) {
            Json::Value& config = announce.add_value("sensor", signal);
            config["device_class"] = "enum";
            for (const std::string& option : signal.options)
                config["options"].append(option);
        } else {
            Json::Value& config = announce.add_value("sensor", signal);
            const QuantityForm& form = form_of(signal.quantity);
            // A null class or unit leaves its key out of the config.
            if (form.state_class)
                config["state_class"] = form.state_class;
            config["suggested_display_precision"] = signal.decimals;
            if (form.unit)
                config["unit_of_measurement"] = form.unit;
            if (form.device_class)
                config["device_class"] = form.device_class;
        }
    }
    for (const CatalogAlarm& alarm : SignalCatalog::instance().alarms()) {
        Json::Value& config = announce.add("binary_sensor", alarm.id, alarm.name);
        config["state_topic"] = unit.topic + "/alarm/" + std::to_string(alarm.number);
        config["payload_on"] = "ON";
        config["payload_off"] = "OFF";
        config["device_class"] = "problem";
    }
    return announce.take();
}
