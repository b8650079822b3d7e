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

Northbound::Northbound(const Options& options, const std::vector<UnitRef>& units) : site_(units)
{
    if (options.has("http")) {
        http_ = std::make_unique<HttpOutlet>(options.get("http"), site_);
        say() << "serving the live page and /metrics on " << http_->url() << "\n";
    }
    if (options.has("mqtt")) {
        for (const UnitRef& unit : units) {
            MqttSettings settings = read_mqtt_settings(options, static_cast<unsigned>(unit.data_id));
            // A site of several units keeps each below its own name.
            if (units.size() > 1)
                settings.prefix = options.get("mqtt-prefix", "tundrel") + "/" + unit.name;
            say() << "publishing to " << settings.host << ":" << settings.port << " under " << settings.prefix
                  << "/\n";
            mqtt_.push_back(std::make_unique<MqttOutlet>(std::move(settings)));
        }
    } else if (options.has("mqtt-ca") || options.has("mqtt-prefix") || options.has("mqtt-writes") ||
               options.has("mqtt-discovery")) {
        throw UsageError("the --mqtt-... options go with --mqtt URL");
    }
}

Northbound::~Northbound() = default;

MqttOutlet* Northbound::mqtt_of(const std::string& unit)
{
    const std::vector<UnitRef>& units = site_.units();
    for (std::size_t i = 0; i < mqtt_.size(); ++i)
        if (units[i].name == unit)
            return mqtt_[i].get();
    return nullptr;
}

void Northbound::round_done(const RoundView& round)
{
    if (LiveState* live = http_ ? site_.unit(round.unit.name) : nullptr)
        live->round_done(round);
    if (MqttOutlet* mqtt = mqtt_of(round.unit.name))
        mqtt->round_done(round);
}

void Northbound::line_changed(const std::string& line, bool up)
{
    site_.line_changed(line, up);
    for (const std::unique_ptr<MqttOutlet>& mqtt : mqtt_)
        mqtt->line_changed(line, up);
}

void Northbound::unit_changed(const UnitRef& unit, bool reachable)
{
    if (LiveState* live = site_.unit(unit.name))
        live->unit_changed(unit, reachable);
    if (MqttOutlet* mqtt = mqtt_of(unit.name))
        mqtt->unit_changed(unit, reachable);
}

void Northbound::line_figures(const std::string& line, const LineFigures& figures)
{
    site_.line_figures(line, figures);
}

std::vector<RegisterWrite> Northbound::take_writes()
{
    std::vector<RegisterWrite> writes;
    for (std::size_t i = 0; i < mqtt_.size(); ++i)
        for (RegisterWrite& write : mqtt_[i]->take_writes()) {
            write.unit = site_.units()[i].name;
            writes.push_back(std::move(write));
        }
    return writes;
}

void Northbound::write_done(const RegisterWrite& write, const std::string& outcome)
{
    if (MqttOutlet* mqtt = mqtt_of(write.unit))
        mqtt->write_done(write, outcome);
}
