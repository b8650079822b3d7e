/*
 * Turns the outlet options into running outlets and stands between them and the poll threads. The
 * constructor starts HTTP, MQTT and SNMP, and serve_modbus() adds the Modbus server; an outlet not
 * asked for stays a null pointer, which is tested before each use. Rounds and changes of lines and
 * units go out to the outlets that exist. Register writes come the other way: take_writes()
 * collects them, and write_done() takes each outcome back to the outlet that asked.
 */
#include "outlets/outlets.h"

#include "hosting/session.h"
#include "options/defaults.h"
#include "outlets/http_outlet.h"
#include "outlets/modbus_server.h"
#include "outlets/mqtt_outlet.h"
#include "outlets/snmp_outlet.h"

#include <algorithm>

// These are followed by a value; the names in outlet_flags stand alone and are only tested with
// has().
const std::set<std::string> outlet_options = {"http",       "mqtt",   "mqtt-ca", "mqtt-prefix", "mqtt-writes",
                                                  "mqtt-write-deadline", "site-id",
                                                  "modbus-server", "modbus-writes", "modbus-write-deadline",
                                                  "snmp-socket"};
const std::set<std::string> outlet_flags = {"mqtt-discovery", "snmp"};

// The defaults are spliced in from their constants, so the help follows when one changes. The
// lines for --snmp and --snmp-socket are in snmp_usage, whose text depends on the build.
std::string outlets_usage()
{
    return
    "  --http [HOST:]PORT     serve /metrics (Prometheus) and the live page /\n"
    "                         (HOST " + std::string(default_listen_host) + " unless given, [::1] for IPv6;\n"
    "                         PORT 0: any free)\n"
    "  --mqtt URL             publish to the broker at mqtt://HOST[:PORT] or\n"
    "                         mqtts://HOST[:PORT]; user name and password from\n"
    "                         TUNDREL_MQTT_USER and TUNDREL_MQTT_PASSWORD\n"
    "  --mqtt-ca FILE         certificate authority of an mqtts:// broker\n"
    "                         (default: the system's)\n"
    "  --mqtt-prefix TOPIC    topics below TOPIC/UNIT (default " + std::string(default_mqtt_prefix) + "/SITE-ID; a\n"
    "                         site of one unit: TOPIC is the unit's own)\n"
    "  --mqtt-discovery       announce the units to Home Assistant\n"
    "  --mqtt-writes REGS     take writes of these holding registers on\n"
    "                         TOPIC/set/holding/REGISTER, each with the raw\n"
    "                         values it takes: 8=160-320,13,35-37 (default: what\n"
    "                         the unit's map allows)\n"
    "  --mqtt-write-deadline S  a write not made within S seconds is answered\n"
    "                         \"expired\" and never made (default " + default_text(default_mqtt_write_deadline_s) + ")\n"
    "  --site-id ID           this gateway in topics and Home Assistant's ids\n"
    "                         (default: the start of /etc/machine-id, else the\n"
    "                         host name; with --config, then - and the file's\n"
    "                         name: a site file's topics are its own)\n"
    "  --modbus-server [HOST:]PORT  serve every unit over Modbus TCP at its unit\n"
    "                         id (its slave address, or its modbus-id), answered\n"
    "                         from its last complete round (HOST as for --http)\n"
    "  --modbus-writes REGS   let Modbus TCP clients write these holding registers,\n"
    "                         as --mqtt-writes takes them (default: no writes)\n"
    "  --modbus-write-deadline S  a write not made within S seconds is answered\n"
    "                         with exception 11 and never made (default " +
           default_text(default_modbus_write_deadline_s) + ")\n";
}

Outlets::Outlets(const CommandLine& options, const std::vector<vocab::UnitRef>& units)
    : site_(units)
{
    if (options.has("http")) {
        http_ = std::make_unique<HttpOutlet>(options.get("http"), site_);
        say() << "serving the live page and /metrics on " << http_->url() << "\n";
    }
    if (options.has("mqtt")) {
        MqttSettings settings = read_mqtt_settings(options, units.size(), options.real("interval", default_interval_s));
        // Told before the move below, after which the host, prefix and site id may no longer be
        // there to print.
        say() << "publishing to " << settings.host << ":" << settings.port << " under " << settings.prefix
              << "/ as site " << settings.site_id << "\n";
        mqtt_ = std::make_unique<MqttOutlet>(std::move(settings), units);
    } else if (options.has("mqtt-ca") || options.has("mqtt-prefix") || options.has("mqtt-writes") ||
               options.has("mqtt-discovery") || options.has("mqtt-write-deadline")) {
        // An --mqtt-... option without a broker stops the start, so that nobody believes it took
        // effect.
        throw UsageError("the --mqtt-... options go with --mqtt URL");
    }
    // Null without --snmp. The call is made in either case because it also refuses --snmp-socket
    // given alone.
    snmp_ = make_snmp_outlet(options, units);
}

// Members are destroyed in reverse order of declaration: without the reset, snmp_, modbus_,
// rounds_ and mqtt_ would go while http_ still served. The metrics callback that serve_modbus()
// registers holds a bare pointer to the Modbus server, so a late request would call into a
// destroyed object.
Outlets::~Outlets()
{
    // /metrics reads the other outlets' figures: the HTTP server's thread
    // ends before any of them goes.
    http_.reset();
}

void Outlets::round_done(const vocab::RoundView& round)
{
    if (rounds_)
        rounds_->round_done(round);
    // Rounds reach the live state only when there is an HTTP server to show it. A unit name that
    // is not in the site gives null and is passed over.
    if (LiveState* live = http_ ? site_.unit(round.unit.name) : nullptr)
        live->round_done(round);
    if (mqtt_)
        mqtt_->round_done(round);
    if (snmp_)
        snmp_->round_done(round);
}

void Outlets::line_changed(const std::string& line, bool up)
{
    // site_ is a plain member and is told whether or not HTTP is on; the outlets behind pointers
    // are told only if they exist.
    site_.line_changed(line, up);
    if (rounds_)
        rounds_->line_changed(line, up);
    if (mqtt_)
        mqtt_->line_changed(line, up);
    if (snmp_)
        snmp_->line_changed(line, up);
}

void Outlets::unit_changed(const vocab::UnitRef& unit, bool reachable)
{
    if (LiveState* live = site_.unit(unit.name))
        live->unit_changed(unit, reachable);
    if (rounds_)
        rounds_->unit_changed(unit, reachable);
    if (mqtt_)
        mqtt_->unit_changed(unit, reachable);
    if (snmp_)
        snmp_->unit_changed(unit, reachable);
}

void Outlets::line_figures(const std::string& line, const vocab::LineFigures& figures)
{
    // Only the site's record takes these figures, to be read through line_views(); the other
    // outlets are not told.
    site_.line_figures(line, figures);
}

std::vector<vocab::RegisterWrite> Outlets::take_writes()
{
    // MQTT's writes come first, Modbus TCP's after them, each in the order its outlet gave. With
    // neither outlet the list is empty.
    std::vector<vocab::RegisterWrite> writes =
        mqtt_ ? mqtt_->take_writes() : std::vector<vocab::RegisterWrite>();
    if (modbus_) {
        std::vector<vocab::RegisterWrite> more = modbus_->take_writes();
        writes.insert(writes.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return writes;
}

void Outlets::write_done(const vocab::RegisterWrite& write, const std::string& outcome)
{
    // The ticket tells who asked: a write with ticket 7 is answered through the Modbus server, one
    // with 0 through MQTT. If that outlet does not exist the outcome is dropped.
    if (write.modbus_ticket != 0 && modbus_)
        modbus_->write_done(write, outcome);
    else if (write.modbus_ticket == 0 && mqtt_)
        mqtt_->write_done(write, outcome);
}

// Has to run before polling starts: the event methods test rounds_ and modbus_ without a lock, and
// setting rounds_ is what turns wants_images() on.
void Outlets::serve_modbus(const CommandLine& options, const SitePlan& plan)
{
    if (!options.has("modbus-server")) {
        if (options.has("modbus-writes") || options.has("modbus-write-deadline"))
            throw UsageError("the --modbus-... options go with --modbus-server [HOST:]PORT");
        return;
    }
    ModbusServerSettings settings{options.get("modbus-server"), {}, {}};
    if (options.has("modbus-writes"))
        settings.writable = read_write_ranges(options.get("modbus-writes"), "modbus-writes");
    const double deadline_s = options.real("modbus-write-deadline", default_modbus_write_deadline_s);
    // Written as a negated range so that NaN, which fails every comparison, is refused too. 0 is
    // refused, 3600 is still taken.
    if (!(deadline_s > 0 && deadline_s <= 3600))
        throw UsageError("--modbus-write-deadline wants seconds above 0, at most an hour");
    // The cast cuts off what is below a millisecond: 2.5 s gives 2500 ms, 1.2345 s gives 1234 ms.
    settings.write_deadline = std::chrono::milliseconds(static_cast<long long>(deadline_s * 1000));
    std::vector<ModbusUnit> units;
    // A unit without a modbus_id of its own is served at its slave address. The last value is
    // three polling intervals, raised to min_round_age where they are shorter: an interval of 10 s
    // gives 30 s unless the minimum is longer.
    for (const LinePlan& line : plan.lines)
        for (const UnitPlan& unit : line.units)
            units.push_back({unit.ref, unit.modbus_id != 0 ? unit.modbus_id : unit.slave,
                             std::max<std::chrono::steady_clock::duration>(3 * unit.interval,
                                                                           ModbusServer::min_round_age)});
    // Read before settings is moved into the server, for the message at the end.
    const bool writes = !settings.writable.empty();
    // The server keeps to the rounds it is given here, so they are made first; being declared
    // before modbus_, they are also destroyed after it.
    rounds_ = std::make_unique<LastRounds>(site_.units());
    modbus_ = std::make_unique<ModbusServer>(std::move(settings), std::move(units), *rounds_);
    site_.add_metrics([server = modbus_.get()] { return server->metrics(); });
    say() << "serving the units over Modbus TCP on " << modbus_->address()
          << (writes ? "" : " (no writes)") << "\n";
}
