#include "outlets/northbound.h"

#include "hosting/session.h"
#include "outlets/http_outlet.h"
#include "outlets/mqtt_outlet.h"

const std::set<std::string> northbound_options = {"http",       "mqtt",   "mqtt-ca", "mqtt-prefix", "mqtt-writes",
                                                  "mqtt-write-deadline", "site-id"};
const std::set<std::string> northbound_flags = {"mqtt-discovery"};

const char northbound_usage[] =
    "  --http [HOST:]PORT     serve /metrics (Prometheus) and the live page /\n"
    "                         (HOST 127.0.0.1 unless given, [::1] for IPv6;\n"
    "                         PORT 0: any free)\n"
    "  --mqtt URL             publish to the broker at mqtt://HOST[:PORT] or\n"
    "                         mqtts://HOST[:PORT]; user name and password from\n"
    "                         TUNDREL_MQTT_USER and TUNDREL_MQTT_PASSWORD\n"
    "  --mqtt-ca FILE         certificate authority of an mqtts:// broker\n"
    "                         (default: the system's)\n"
    "  --mqtt-prefix TOPIC    topics below TOPIC/UNIT (default tundrel; a site of\n"
    "                         one unit: TOPIC is the unit's own)\n"
    "  --mqtt-discovery       announce the units to Home Assistant\n"
    "  --mqtt-writes REGS     take writes of these holding registers on\n"
    "                         TOPIC/set/holding/REGISTER, each with the raw\n"
    "                         values it takes: 8=160-320,13,35-37 (default: what\n"
    "                         the unit's map allows)\n"
    "  --mqtt-write-deadline S  a write not made within S seconds is answered\n"
    "                         \"expired\" and never made (default 5)\n"
    "  --site-id ID           this gateway in Home Assistant's ids (default: the\n"
    "                         start of /etc/machine-id, else the host name)\n";

Northbound::Northbound(const Options& options, std::vector<UnitRef> units) : units_(std::move(units))
{
    if (options.has("http")) {
        http_ = std::make_unique<HttpOutlet>(options.get("http"), live_);
        say() << "serving the live page and /metrics on " << http_->url() << "\n";
    }
    if (options.has("mqtt")) {
        MqttSettings settings = read_mqtt_settings(options, units_.size(), options.real("interval", 1));
        say() << "publishing to " << settings.host << ":" << settings.port << " under " << settings.prefix
              << "/ as site " << settings.site_id << "\n";
        mqtt_ = std::make_unique<MqttOutlet>(std::move(settings), units_);
    } else if (options.has("mqtt-ca") || options.has("mqtt-prefix") || options.has("mqtt-writes") ||
               options.has("mqtt-discovery") || options.has("mqtt-write-deadline")) {
        throw UsageError("the --mqtt-... options go with --mqtt URL");
    }
}

Northbound::~Northbound() = default;

void Northbound::round_done(const UnitRef& unit, int round, const Exchanges& exchanges, const Json::Value* snapshot)
{
    if (!http_ && !mqtt_)
        return;
    const RoundView view{unit, round, exchanges,
                         snapshot && snapshot->isObject() ? std::make_shared<const Json::Value>(*snapshot) : nullptr,
                         std::chrono::system_clock::now()};
    if (http_)
        live_.round_done(view);
    if (mqtt_)
        mqtt_->round_done(view);
    // A round cut short by a stop says nothing of the unit.
    const std::lock_guard<std::mutex> lock(reachability_mutex_);
    if (exchanges.complete())
        failed_rounds_[unit.name] = 0;
    else if (exchanges.failed)
        ++failed_rounds_[unit.name];
    if (exchanges.complete())
        unit_changed(unit, true);
    else if (failed_rounds_[unit.name] >= unreachable_after_failed_rounds)
        unit_changed(unit, false);
}

void Northbound::line_changed(bool up)
{
    if (http_)
        live_.line_changed(up);
    if (mqtt_)
        mqtt_->line_changed(up);
    const std::lock_guard<std::mutex> lock(reachability_mutex_);
    if (!up)
        for (const UnitRef& unit : units_)
            unit_changed(unit, false);
}

void Northbound::unit_changed(const UnitRef& unit, bool reachable)
{
    const auto known = reachable_.find(unit.name);
    if (known != reachable_.end() && known->second == reachable)
        return;
    reachable_[unit.name] = reachable;
    if (http_)
        live_.unit_changed(unit, reachable);
    if (mqtt_)
        mqtt_->unit_changed(unit, reachable);
}

std::vector<RegisterWrite> Northbound::take_writes()
{
    return mqtt_ ? mqtt_->take_writes() : std::vector<RegisterWrite>();
}

void Northbound::write_done(const RegisterWrite& write, const std::string& outcome)
{
    mqtt_->write_done(write, outcome);
}
