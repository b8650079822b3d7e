/*
 * Turns the command line, the site file's values and the environment into one MqttSettings, and
 * throws UsageError at the first value it can't use. The broker URL is taken apart by hand. The
 * site id is settled before the topic prefix, because the default prefix is built from it. Nothing
 * here connects to the broker.
 */
#include "outlets/mqtt_outlet.h"

#include "options/command_line.h"
#include "options/defaults.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

constexpr double max_write_deadline_s = 3600;
// Home Assistant's expire_after: a few missed rounds, never under a minute.
constexpr int min_expire_after_s = 60;
// With a round every 30 s a value expires after 150 s; with one every second the 5 s this gives
// are raised to the minimum of 60.
constexpr int rounds_before_expiry = 5;
constexpr std::size_t site_id_length = 12;

std::string environment(const char* name)
{
    // getenv gives null for an unset variable, which must not reach std::string; unset and empty
    // therefore look the same to the caller.
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string host_name()
{
    // Zeroed, and filled to one byte less than its size, so that a name cut short still ends in a
    // null.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host[0] ? host : "site";
}

}  // namespace

std::string default_site_id(const std::string& site_file)
{
    std::string machine;
    // A missing or unreadable file leaves the string empty, which selects the host name below.
    std::ifstream("/etc/machine-id") >> machine;
    machine = machine.empty() ? host_name() : machine.substr(0, site_id_length);
    if (site_file.empty())
        return machine;
    // stem() drops the directory and the last extension: /etc/x/plant.a.conf adds "-plant.a",
    // which the loop turns into "-plant-a". The loop goes byte by byte, so a letter of two bytes
    // in UTF-8 becomes two dashes.
    std::string id = machine + "-" + std::filesystem::path(site_file).stem().string();
    // Topics and ids take it: ASCII letters, digits, - and _ only.
    for (char& c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            c = '-';
    return id;
}

MqttSettings read_mqtt_settings(const CommandLine& options, std::size_t unit_count, double interval_s)
{
    MqttSettings settings;
    const std::string url = options.get("mqtt");
    const std::size_t scheme_end = url.find("://");
    const std::string scheme = scheme_end == std::string::npos ? "" : url.substr(0, scheme_end);
    if (scheme != "mqtt" && scheme != "mqtts")
        throw UsageError("--mqtt wants mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not '" + url + "'");
    // scheme_end is a real position here: a URL without "://" left the scheme empty and was
    // refused above.
    std::string rest = url.substr(scheme_end + 3);
    if (rest.find('@') != std::string::npos)
        throw UsageError("--mqtt takes no user name or password: put them in the site file or in "
                         "TUNDREL_MQTT_USER and TUNDREL_MQTT_PASSWORD");
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    settings.tls = scheme == "mqtts";
    // Without a colon this is npos, and substr(0, npos) takes the whole rest as the host.
    const std::size_t colon = rest.rfind(':');
    settings.host = rest.substr(0, colon);
    settings.port = settings.tls ? default_mqtts_port : default_mqtt_port;
    if (colon != std::string::npos) {
        const std::string port = rest.substr(colon + 1);
        char* end = nullptr;
        const long number = std::strtol(port.c_str(), &end, 10);
        // Text such as "18x" stops strtol at the x, so *end is not the null. An empty port
        // converts nothing yet leaves *end at the null, hence its own test. A number too big for
        // long is clamped and fails the range.
        if (port.empty() || *end != '\0' || number < 1 || number > 65535)
            throw UsageError("--mqtt has a bad port in '" + url + "'");
        settings.port = static_cast<int>(number);
    }
    if (settings.host.empty())
        throw UsageError("--mqtt names no host in '" + url + "'");
    if (options.has("mqtt-ca") && !settings.tls)
        throw UsageError("--mqtt-ca goes with an mqtts:// broker");
    settings.ca_file = options.get("mqtt-ca");
    settings.user = options.get("mqtt-user", environment("TUNDREL_MQTT_USER"));
    settings.password = options.get("mqtt-password", environment("TUNDREL_MQTT_PASSWORD"));
    // Made absolute and normalized so that the same site file gives the same holder from whatever
    // directory the gateway is started.
    const std::string site_file =
        options.has("config") ? std::filesystem::absolute(options.get("config")).lexically_normal().string() : "";
    settings.site_id = options.get("site-id", default_site_id(site_file));
    settings.holder = host_name() + ":" + (site_file.empty() ? "pid " + std::to_string(getpid()) : site_file);
    if (settings.site_id.empty() ||
        !std::any_of(settings.site_id.begin(), settings.site_id.end(), [](char c) { return std::isalnum(c); }) ||
        settings.site_id.find_first_of("/+#") != std::string::npos)
        throw UsageError("--site-id wants letters or digits, and no /, + or #");
    // Gateways left at the default never share a topic or a last will.
    settings.prefix = options.get("mqtt-prefix", std::string(default_mqtt_prefix) + "/" + settings.site_id);
    // Only a prefix given explicitly can be the unit's own topic; under the default one even a
    // single unit keeps its name as a level.
    settings.prefix_is_unit = options.has("mqtt-prefix") && unit_count == 1;
    if (settings.prefix.empty() || settings.prefix.find_first_of("+#") != std::string::npos)
        throw UsageError("--mqtt-prefix must be a topic without + or #");
    settings.discovery = options.has("mqtt-discovery");
    settings.expire_after_s =
        std::max(min_expire_after_s, static_cast<int>(std::ceil(rounds_before_expiry * interval_s)));
    if (options.has("mqtt-writes"))
        settings.writable = read_write_ranges(options.get("mqtt-writes"));
    const double deadline_s = options.real("mqtt-write-deadline", default_mqtt_write_deadline_s);
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(deadline_s > 0 && deadline_s <= max_write_deadline_s))
        throw UsageError("--mqtt-write-deadline wants seconds above 0, at most an hour");
    // 2.5 s becomes 2500 ms; fractions of a millisecond are cut off.
    settings.write_deadline = std::chrono::milliseconds(static_cast<long long>(deadline_s * 1000));
    return settings;
}
