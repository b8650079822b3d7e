/*
 * Merges the command line and an optional site file into the lines and units to poll. A file with
 * `lines` goes through plan_lines, which builds each line and its units, checks the whole for
 * duplicates and then lays the command line's slave, data id and settings over a sole unit.
 * Otherwise plan_site makes one line with one unit from the merged options. Both ways end with the
 * unreachable limit and a command-line time-out, written last so that it replaces every unit's
 * own. What the checks here find wrong in the file is thrown with its place in front.
 */
#include "site/site_plan.h"

#include "site/site_limits.h"

#include "options/defaults.h"

#include "runtime/modbus_endpoint.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <variant>

namespace {

// What a line is: the transport and its framing.
const std::set<std::string> transport_options = {"rtu", "tcp", "baud", "parity", "data-bits", "stop-bits",
                                                 "message-wait-ms", "echo", "rs485",
                                                 "rs485-delay-before-ms", "rs485-delay-after-ms"};
// What only the one-unit form of a site file says.
const char* const one_unit_options[] = {"rtu", "tcp", "baud", "parity", "data-bits", "stop-bits",
                                        "slave", "timeout-ms", "data-id", "settings", "message-wait-ms",
                                        "echo", "rs485", "rs485-delay-before-ms", "rs485-delay-after-ms"};
// What the command line may set for the unit of a site of one unit.
const char* const single_unit_options[] = {"slave", "data-id", "settings"};

// The bound is tested on the double, before the cast to the clock's integer ticks, which a huge
// value would overflow. 86400 itself passes.
std::chrono::steady_clock::duration interval_of(const CommandLine& options, const std::string& name, double fallback)
{
    const double seconds = options.real(name, fallback);
    if (seconds > max_interval_s)
        throw UsageError("--interval must be at most " + std::to_string(max_interval_s) + " seconds, a day");
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

// An empty command line that holds only the given values, as defaults, so that values of the file
// are read through the same typed calls as options.
CommandLine options_of(const std::map<std::string, std::string>& values)
{
    CommandLine options(0, nullptr, {});
    options.add_defaults(values);
    return options;
}

// Values checked by the site file's reader: only the line's shape is left.
LineChoice line_of(const SiteLine& line, const std::string& file)
{
    // Only the endpoint is set. The rest keeps LineChoice's own defaults, of which unit_of takes
    // the time-out when neither unit nor line gives one.
    LineChoice choice;
    try {
        choice.endpoint = read_endpoint(options_of(line.values));
    } catch (const UsageError& e) {
        throw SiteFileError(line.at + e.what() + " (in " + file + ")");
    }
    return choice;
}

// The line must be complete before its units are built: its time-out is a fallback here.
UnitPlan unit_of(const SiteEntry& unit, const LinePlan& line, const SiteLine& site_line,
                 const CommandLine& command_line, const CommandLine& site_options)
{
    const CommandLine values = options_of(unit.values);
    if (!values.has("data-id"))
        throw SiteFileError(unit.at + "a unit wants its data-id");
    UnitPlan plan;
    plan.ref.data_id = static_cast<int>(values.number("data-id", 0));
    // A unit with data-id 3 and no name is called "3", and check_unique compares that name with
    // the others like a written one.
    plan.ref.name = values.get("name", default_unit_name(values.number("data-id", 0)));
    plan.slave = static_cast<int>(values.number("slave", 1));
    plan.settings = values.get("settings");
    plan.modbus_id = static_cast<int>(values.number("modbus-id", 0));
    if (!plan.settings.empty())
        plan.settings_at = unit.where("settings");
    // The nearest time-out wins: the unit's, then its line's, then the default. On a line with
    // timeout-ms 500, a unit with 800 gets 800 and its neighbour without one gets 500.
    const long long line_timeout =
        options_of(site_line.values).number("timeout-ms", line.line.timeout.count());
    plan.timeout = std::chrono::milliseconds(values.number("timeout-ms", line_timeout));
    // The same order for the interval, except that the site stands where the line did, and that
    // --interval then replaces whatever was found: with 5 for the site and 10 for the unit the
    // result is 10, with --interval 2 it is 2.
    plan.interval = interval_of(values, "interval", site_options.real("interval", default_interval_s));
    if (command_line.has("interval"))
        plan.interval = interval_of(command_line, "interval", default_interval_s);
    return plan;
}

// Topics and Home Assistant's ids tell neither case nor '-' from '_'.
std::string name_key(std::string name)
{
    // "Crac-1" and "crac_1" both become "crac_1". The cast to unsigned char is needed because
    // tolower is undefined for negative values other than EOF.
    for (char& c : name)
        c = c == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// One device behind two names (a link, ../) is one device.
std::string device_key(const std::string& device)
{
    // Given a null buffer, realpath allocates the result with malloc, hence the deleter. It gives
    // null when the path does not resolve, as for an adapter that is not plugged in; then the text
    // as written is compared.
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(device.c_str(), nullptr), &std::free);
    return real ? real.get() : device;
}

// One peer behind two spellings (localhost:502, 127.0.0.1:502) is one
// peer: a TCP line is known by the addresses its host resolves to, or by
// its text when it resolves to none (it is then said down when polled).
std::set<std::string> peer_keys(const hostrt::TcpAddress& tcp)
{
    // The result is never empty, so a host that does not resolve is still compared with the other
    // lines, by its text. A failed look-up is no error at this point.
    std::set<std::string> keys;
    try {
        for (const hostrt::TcpAddress& address : hostrt::resolve(tcp))
            keys.insert(hostrt::endpoint_text(address));
    } catch (const std::runtime_error&) {
    }
    if (keys.empty())
        keys.insert(hostrt::endpoint_text(tcp));
    return keys;
}

// A line has one owner: one serial device or one TCP address (and unit)
// on two lines of the site would have the two answer for one another.
void check_lines(const SitePlan& plan, const SiteFile& site)
{
    struct FirstUnit {
        std::string where;    // "FILE:LINE: "
        std::string address;  // its line as written
    };
    std::map<std::string, std::string> devices;
    std::map<std::pair<std::string, int>, FirstUnit> tcp_units;
    // plan.lines and site.lines run in parallel, as do their units: plan_lines adds one plan for
    // each entry, in order. The places in the messages depend on it.
    for (std::size_t l = 0; l < plan.lines.size(); ++l) {
        const SiteLine& entry = site.lines[l];
        if (!plan.lines[l].line.endpoint)
            continue;
        if (const auto* serial = std::get_if<hostrt::SerialLine>(&*plan.lines[l].line.endpoint)) {
            // emplace leaves an existing entry alone, so `first` is then the earlier line's place.
            // Its last two characters, the ": " at the end, are cut off for the message. A shared
            // serial device is refused even when the slaves differ.
            const auto [first, fresh] = devices.emplace(device_key(serial->device), entry.where("rtu"));
            if (!fresh)
                throw SiteFileError(entry.where("rtu") + "line rtu " + serial->device +
                                    " is the serial device of another line already (" +
                                    first->second.substr(0, first->second.size() - 2) + "): a serial line has one "
                                    "owner; put all its units on one line");
            continue;
        }
        const std::string address = hostrt::endpoint_text(*plan.lines[l].line.endpoint);
        const std::set<std::string> peers =
            peer_keys(std::get<hostrt::TcpAddress>(*plan.lines[l].line.endpoint));
        for (std::size_t u = 0; u < plan.lines[l].units.size(); ++u)
            for (const std::string& peer : peers) {
                const std::string where = site.lines[l].units[u].where("slave");
                const auto [first, fresh] = tcp_units.emplace(
                    std::make_pair(peer, plan.lines[l].units[u].slave), FirstUnit{where, address});
                if (fresh)
                    continue;
                // The peer both lines reach is named only when their addresses are written
                // differently; otherwise the message would say the same address twice.
                const FirstUnit& other = first->second;
                throw SiteFileError(
                    where + "unit slave " + std::to_string(plan.lines[l].units[u].slave) + " on " +
                    address + " is another line's unit already (" +
                    other.where.substr(0, other.where.size() - 2) +
                    (other.address == address ? ""
                                              : ", on " + other.address + ": both reach " + peer) +
                    ")");
            }
    }
}

// Names (as topics and ids compare them) and data ids are unique in the
// site, slaves on their line.
void check_unique(const SitePlan& plan, const SiteFile& site)
{
    std::map<std::string, std::string> names;
    std::map<int, std::string> data_ids;
    for (std::size_t l = 0; l < plan.lines.size(); ++l) {
        // Made afresh for each line: slave 1 may occur on two lines, whereas names and data ids
        // are kept across the whole site.
        std::map<int, std::string> slaves;
        for (std::size_t u = 0; u < plan.lines[l].units.size(); ++u) {
            const UnitPlan& unit = plan.lines[l].units[u];
            const SiteEntry& entry = site.lines[l].units[u];
            // Throws whenever it is called, so nothing after a call to it runs.
            const auto twice = [&](const char* what, const std::string& value, const std::string& first,
                                   const char* option) {
                throw SiteFileError(entry.where(option) + "unit " + what + " " + value + " is taken already (" +
                                    first.substr(0, first.size() - 2) + ")");
            };
            // Place and name are kept as one text, such as "unit.yaml:12: crac-1". The last ": "
            // parts them again below, which relies on names having no ": " in them.
            const auto [named, fresh] =
                names.emplace(name_key(unit.ref.name), entry.where("name") + unit.ref.name);
            if (!fresh) {
                // The first's place, and its name when it is spelled otherwise.
                const std::size_t end = named->second.rfind(": ") + 2;
                const std::string first = named->second.substr(end);
                twice("name", unit.ref.name +
                                  (first == unit.ref.name ? std::string()
                                                          : " (as topics and ids compare names: " + first + ")"),
                      named->second.substr(0, end), "name");
            }
            // After a failed emplace the key is present, so operator[] only looks up the first
            // place and adds nothing.
            if (!data_ids.emplace(unit.ref.data_id, entry.where("data-id")).second)
                twice("data-id", std::to_string(unit.ref.data_id), data_ids[unit.ref.data_id], "data-id");
            if (!slaves.emplace(unit.slave, entry.where("slave")).second)
                twice("slave", std::to_string(unit.slave) + " on this line", slaves[unit.slave], "slave");
        }
    }
    // Comes last because slaves are by now unique within each line: a clash found there is between
    // two lines, as its message says.
    check_lines(plan, site);
}

SitePlan plan_lines(const CommandLine& command_line, const SiteFile& site)
{
    // Each option the file sets must have its place in option_at, as at() throws when there is
    // none.
    for (const char* option : one_unit_options)
        if (site.options.count(option))
            throw SiteFileError(site.option_at.at(option) + "the " + option +
                                " of a one-unit site does not go with lines: give it per line or unit");
    const bool new_line = command_line.has("rtu") || command_line.has("tcp");
    if (new_line && site.lines.size() > 1)
        throw UsageError("--rtu and --tcp replace the line of a site file with one line; " + site.path +
                         " has " + std::to_string(site.lines.size()));
    // The file sets its lines up: a line's setting beside them is refused,
    // not guessed to be for one line or all, nor left unused.
    if (!new_line)
        for (const std::string& option : transport_options)
            if (command_line.has(option))
                throw UsageError("--" + option + " sets up a line, and the lines of " + site.path +
                                 " are set up there: give " + option +
                                 ": on its line in the file, or "
                                 "the line itself with --rtu or --tcp");
    const CommandLine site_options = options_of(site.options);
    SitePlan plan;
    for (const SiteLine& site_line : site.lines) {
        LinePlan line;
        // The file's line is read even when --rtu or --tcp replaces it, so a mistake in it is
        // still reported. The replacement is read from the command line alone: a baud of 9600 in
        // the file does not carry over to it.
        line.line = line_of(site_line, site.path);
        if (new_line)
            line.line.endpoint = read_endpoint(command_line);
        for (const SiteEntry& unit : site_line.units)
            line.units.push_back(unit_of(unit, line, site_line, command_line, site_options));
        plan.lines.push_back(std::move(line));
    }
    // Runs on the file's own slaves and ids, before the overrides below. Those cannot bring in a
    // duplicate, since they are refused when there is more than one unit.
    check_unique(plan, site);
    if (plan.unit_count() > 1)
        for (const char* option : single_unit_options)
            if (command_line.has(option))
                throw UsageError(std::string("--") + option + " names the unit of a site of one unit; " +
                                 site.path + " has " + std::to_string(plan.unit_count()));
    // Needs a first line with at least one unit, as front() of an empty vector is undefined.
    // plan_site comes here only when there are lines.
    UnitPlan& first = plan.lines.front().units.front();
    if (command_line.has("slave"))
        first.slave = read_slave(command_line);
    if (command_line.has("data-id")) {
        // A name made from the data id has to follow it: data-id 1 without a name and --data-id 7
        // give "7", while a unit named crac-1 keeps its name.
        first.ref.data_id = static_cast<int>(command_line.number("data-id", default_data_id));
        if (site.lines.front().units.front().values.count("name") == 0)
            first.ref.name = default_unit_name(first.ref.data_id);
    }
    if (command_line.has("settings")) {
        first.settings = command_line.get("settings");
        // The path no longer comes from the file, so the file's place must not stay with it.
        first.settings_at.clear();
    }
    return plan;
}

}  // namespace

std::size_t SitePlan::unit_count() const
{
    std::size_t count = 0;
    for (const LinePlan& line : lines)
        count += line.units.size();
    return count;
}

// Zero when there are no units. A line without an endpoint has no exchange to work out, so the
// bare time-out counts.
std::chrono::milliseconds SitePlan::longest_timeout() const
{
    std::chrono::milliseconds longest{0};
    for (const LinePlan& line : lines)
        for (const UnitPlan& unit : line.units)
            longest = std::max(longest, line.line.endpoint ? hostrt::ModbusLine::longest_exchange(
                                                                 *line.line.endpoint, unit.timeout)
                                                           : unit.timeout);
    return longest;
}

std::string default_unit_name(long long data_id) { return std::to_string(data_id); }

// Returns normally when the error is not the file's, so the caller still has to deal with the
// original.
void blame_site_file(const UsageError& error, const CommandLine& command_line, const SiteFile& site)
{
    const std::string text = error.what();
    const std::size_t dashes = text.find("--");
    if (dashes == std::string::npos)
        return;
    // The name runs from after the dashes to the first character no option has: in "--baud is
    // wrong", dashes is 0 and end is 6, which gives the four characters "baud". With no such
    // character the rest of the text is taken.
    const std::size_t end = text.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-", dashes + 2);
    const std::string option = text.substr(dashes + 2, end == std::string::npos ? end : end - dashes - 2);
    const auto at = site.option_at.find(option);
    if (at == site.option_at.end() || command_line.has(option))
        return;
    // The message shows the key as the file writes it, line.baud for baud; an option without a row
    // is shown by its own name.
    const auto key = std::find_if(site_keys.begin(), site_keys.end(),
                                  [&](const SiteKey& row) { return option == row.option; });
    throw SiteFileError(at->second + (key == site_keys.end() ? option : key->key) + ": " + text);
}

CommandLine with_site_defaults(const CommandLine& command_line, const SiteFile* site)
{
    CommandLine options = command_line;
    if (site == nullptr)
        return options;
    // All transport settings go together, so that the file's parity is not mixed into a line given
    // by --rtu. The file's slave and timeout-ms are not among them and stay.
    std::map<std::string, std::string> defaults = site->options;
    // A line on the command line takes the place of the file's.
    if (command_line.has("rtu") || command_line.has("tcp"))
        for (const std::string& option : transport_options)
            defaults.erase(option);
    options.add_defaults(defaults);
    return options;
}

SitePlan plan_site(const CommandLine& command_line, const SiteFile* site)
{
    const long long data_id_limit = 0xFFFFFFFFLL;
    SitePlan plan;
    if (site != nullptr && !site->lines.empty()) {
        plan = plan_lines(command_line, *site);
    } else {
        const CommandLine options = with_site_defaults(command_line, site);
        LinePlan line;
        line.line = read_line(options);
        UnitPlan unit;
        const long long data_id = options.number("data-id", default_data_id);
        // Checked in the wide type, before the cast to int. Ids of up to 32 bits pass: 4294967295
        // becomes -1 as an int, while the name, made from the wide value, keeps the digits.
        if (data_id < 0 || data_id > data_id_limit)
            throw UsageError("--data-id is out of range");
        unit.ref.data_id = static_cast<int>(data_id);
        unit.ref.name = default_unit_name(data_id);
        unit.slave = line.line.slave;
        unit.timeout = line.line.timeout;
        unit.interval = interval_of(options, "interval", default_interval_s);
        unit.settings = options.get("settings");
        // The place is kept only when the path in use is the file's, not when --settings replaced
        // it.
        if (!unit.settings.empty() && !command_line.has("settings") && site != nullptr &&
            site->option_at.count("settings"))
            unit.settings_at = site->option_at.at("settings");
        line.units.push_back(std::move(unit));
        plan.lines.push_back(std::move(line));
    }
    const CommandLine options = with_site_defaults(command_line, site);
    plan.unreachable_after = static_cast<int>(options.number("unreachable-after", default_unreachable_after));
    if (plan.unreachable_after < 1 || plan.unreachable_after > max_unreachable_after)
        throw UsageError("--unreachable-after must be 1 to " + std::to_string(max_unreachable_after));
    // Asked of command_line, not of the merged options: a time-out from the file must not
    // overwrite what single units were given.
    if (command_line.has("timeout-ms")) {
        const std::chrono::milliseconds timeout = read_line(command_line).timeout;
        for (LinePlan& line : plan.lines)
            for (UnitPlan& unit : line.units)
                unit.timeout = timeout;
    }
    return plan;
}
