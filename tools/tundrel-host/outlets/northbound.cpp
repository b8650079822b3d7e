#include "outlets/northbound.h"

#include "hosting/session.h"
#include "outlets/http_outlet.h"
#include "outlets/mqtt_outlet.h"

const std::set<std::string> northbound_options = {"http", "mqtt", "mqtt-ca", "mqtt-prefix", "mqtt-writes"};
const std::set<std::string> northbound_flags = {"mqtt-discovery"};

const char northbound_usage[] =
    "  --http [HOST:]PORT     serve /metrics (Prometheus) and the live page /\n"
    "                         (HOST 127.0.0.1 unless given; PORT 0: any free)\n"
    "  --mqtt URL             publish to the broker at mqtt://HOST[:PORT] or\n"
    "                         mqtts://HOST[:PORT]; user name and password from\n"
    "                         TUNDREL_MQTT_USER and TUNDREL_MQTT_PASSWORD\n"
    "  --mqtt-ca FILE         certificate authority of an mqtts:// broker\n"
    "                         (default: the system's)\n"
    "  --mqtt-prefix TOPIC    topics below TOPIC (default tundrel/DATA-ID)\n"
    "  --mqtt-discovery       announce the unit to Home Assistant\n"
    "  --mqtt-writes REGS     take writes of these holding registers (8,13,35-37)\n"
    "                         on TOPIC/set/holding/REGISTER\n";

Northbound::Northbound(const Options& options)
{
    if (options.has("http")) {
        http_ = std::make_unique<HttpOutlet>(options.get("http"), live_);
        say() << "serving the live page and /metrics on " << http_->url() << "\n";
    }
    if (options.has("mqtt")) {
        MqttSettings settings = read_mqtt_settings(options, static_cast<unsigned long>(options.number("data-id", 1)));
        say() << "publishing to " << settings.host << ":" << settings.port << " under " << settings.prefix << "/\n";
        mqtt_ = std::make_unique<MqttOutlet>(std::move(settings));
    } else if (options.has("mqtt-ca") || options.has("mqtt-prefix") || options.has("mqtt-writes") ||
               options.has("mqtt-discovery")) {
        throw UsageError("the --mqtt-... options go with --mqtt URL");
    }
}

Northbound::~Northbound() = default;

void Northbound::round_done(int round, const Exchanges& exchanges, const Json::Value* snapshot)
{
    if (!http_ && !mqtt_)
        return;
    const RoundView view{round, exchanges,
                         snapshot && snapshot->isObject() ? std::make_shared<const Json::Value>(*snapshot) : nullptr,
                         std::chrono::system_clock::now()};
    if (http_)
        live_.round_done(view);
    if (mqtt_)
        mqtt_->round_done(view);
}

void Northbound::line_changed(bool up)
{
    if (http_)
        live_.line_changed(up);
    if (mqtt_)
        mqtt_->line_changed(up);
}

std::vector<RegisterWrite> Northbound::take_writes()
{
    return mqtt_ ? mqtt_->take_writes() : std::vector<RegisterWrite>();
}

void Northbound::write_done(const RegisterWrite& write, const std::string& outcome)
{
    mqtt_->write_done(write, outcome);
}
