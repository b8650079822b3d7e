/*
 * Hands what polling produces to the outlets the options ask for, and brings register writes back
 * the other way. Each event is passed on within the caller's own call, to the site's live state
 * first, then MQTT, then SNMP. Writes start at the MQTT outlet: the poll side fetches them with
 * take_writes and reports each result through write_done.
 */
#include "outlets/northbound.h"

#include "hosting/session.h"
#include "outlets/http_outlet.h"
#include "outlets/mqtt_outlet.h"
#include "outlets/snmp_outlet.h"

// A new option that only makes sense with --mqtt also belongs in the constructor's check for
// options given without it.
const std::set<std::string> northbound_options = {"http",       "mqtt",   "mqtt-ca", "mqtt-prefix", "mqtt-writes",
                                                  "mqtt-write-deadline", "site-id",
                                                  "snmp-socket"};
const std::set<std::string> northbound_flags = {"mqtt-discovery", "snmp"};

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

// site_ is set up before the body runs, since the HTTP outlet is built on it.
Northbound::Northbound(const Options& options, const std::vector<UnitRef>& units) : site_(units)
{
    if (options.has("http")) {
        // The address told is the one the outlet reports, not the option's text, because PORT 0
        // leaves the choice of port open until the server is there.
        http_ = std::make_unique<HttpOutlet>(options.get("http"), site_);
        say() << "serving the live page and /metrics on " << http_->url() << "\n";
    }
    if (options.has("mqtt")) {
        // The poll interval, 1 s unless given, goes in because the expiry announced to Home
        // Assistant is derived from it.
        MqttSettings settings = read_mqtt_settings(options, units.size(), options.real("interval", 1));
        say() << "publishing to " << settings.host << ":" << settings.port << " under " << settings.prefix
              << "/ as site " << settings.site_id << "\n";
        // The settings are moved away here, so the message that quotes them has to come first.
        mqtt_ = std::make_unique<MqttOutlet>(std::move(settings), units);
    } else if (options.has("mqtt-ca") || options.has("mqtt-prefix") || options.has("mqtt-writes") ||
               options.has("mqtt-discovery") || options.has("mqtt-write-deadline")) {
        // Refused rather than ignored, so that nobody believes MQTT is running because its details
        // were given.
        throw UsageError("the --mqtt-... options go with --mqtt URL");
    }
    // Called whatever the options are; the methods below test the pointer before each use, so null
    // stands for no SNMP.
    snmp_ = make_snmp_outlet(options, units);
}

// Defaulted here and not in the header, where HttpOutlet and MqttOutlet are only declared:
// unique_ptr needs the complete types to delete them.
Northbound::~Northbound() = default;

void Northbound::round_done(const RoundView& round)
{
    // Rounds go into the live state only while HTTP runs; a unit the site doesn't know gives null
    // as well and is passed over. Changes of line and unit, below, are recorded with or without
    // HTTP.
    if (LiveState* live = http_ ? site_.unit(round.unit.name) : nullptr)
        live->round_done(round);
    if (mqtt_)
        mqtt_->round_done(round);
    if (snmp_)
        snmp_->round_done(round);
}

void Northbound::line_changed(const std::string& line, bool up)
{
    site_.line_changed(line, up);
    if (mqtt_)
        mqtt_->line_changed(line, up);
    if (snmp_)
        snmp_->line_changed(line, up);
}

void Northbound::unit_changed(const UnitRef& unit, bool reachable)
{
    if (LiveState* live = site_.unit(unit.name))
        live->unit_changed(unit, reachable);
    if (mqtt_)
        mqtt_->unit_changed(unit, reachable);
    if (snmp_)
        snmp_->unit_changed(unit, reachable);
}

void Northbound::line_figures(const std::string& line, const LineFigures& figures)
{
    // Line figures go to the live state alone; neither MQTT nor SNMP is told of them.
    site_.line_figures(line, figures);
}

std::vector<RegisterWrite> Northbound::take_writes()
{
    // Without MQTT there is no source of writes, so the caller gets an empty list and needs no
    // check of its own.
    return mqtt_ ? mqtt_->take_writes() : std::vector<RegisterWrite>();
}

void Northbound::write_done(const RegisterWrite& write, const std::string& outcome)
{
    // A write can only have come from the MQTT outlet, so without one there is nobody to answer.
    if (mqtt_)
        mqtt_->write_done(write, outcome);
}
