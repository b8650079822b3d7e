/*
 * Reads the YAML site file into option names and text values, each with the place where it was
 * written. Tables of SiteKey rows say which keys exist, which option each one sets, the kind of
 * its value and a further check, if any. Reader loads the text, walks the sections recursively and
 * hands each known key to read_value, which tests the value and stores it; the entries under lines
 * go through read_entry with tables of their own. The first problem found ends the reading with a
 * SiteFileError.
 */
#include "site/site_file.h"

#include "options/line_options.h"
#include "text/name_suggestion.h"
#include "site/site_limits.h"
#include "text/bounded_file.h"

#include "sim/misbehaviour.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <type_traits>
#include <vector>

namespace {

// Both ends are allowed, and an empty result means accepted. The bounds are template arguments so
// that each range is a plain function a SiteKey row can point to. The number is parsed without a
// test for errors, because read_value calls a check only after fits has accepted the text. For
// "9", in_range<5, 8> returns "must be 5 to 8", which read_value turns into "line.data-bits must
// be 5 to 8, not 9".
template <long long Low, long long High>
std::string in_range(const std::string& text)
{
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value >= Low && value <= High)
        return {};
    return "must be " + std::to_string(Low) + " to " + std::to_string(High);
}

template <long long Low>
std::string at_least(const std::string& text)
{
    return std::strtoll(text.c_str(), nullptr, 10) >= Low ? std::string()
                                                          : "must be " + std::to_string(Low) + " or more";
}

std::string serial_speed(const std::string& text)
{
    return is_serial_speed(static_cast<int>(std::strtoll(text.c_str(), nullptr, 10)))
               ? std::string()
               : "must be a serial line speed (9600, 19200, ...)";
}

std::string parity_letter(const std::string& text)
{
    // The length is tested because find looks for a substring: without it "NE" and an empty text
    // would pass too.
    return text.size() == 1 && std::string("NEOneo").find(text) != std::string::npos ? std::string()
                                                                                   : "must be N, E or O";
}

std::string interval_span(const std::string& text)
{
    // fits lets "nan" and "inf" through as numbers; here nan fails the first comparison and inf
    // the second.
    return std::strtod(text.c_str(), nullptr) >= 0 && std::strtod(text.c_str(), nullptr) <= max_interval_s
               ? std::string()
               : "must be 0 to " + std::to_string(max_interval_s) + " seconds";
}

std::string unit_name(const std::string& text)
{
    return is_unit_name(text) ? std::string()
                              : "must be 1 to 32 letters, digits, '-' or '_', beginning with a letter or digit";
}

// The plug-in's log: as the service runs it, from no particular directory.
std::string plugin_log_place(const std::string& text)
{
    // The key is of kind text, not path, since read_value would put the site file's directory in
    // front of "stdout" and "off". A relative path is therefore refused here instead of being
    // completed.
    return text == "stdout" || text == "off" || (!text.empty() && text[0] == '/')
               ? std::string()
               : "must be stdout, off or an absolute path";
}

using Check = std::string (*)(const std::string&);
// Named because the table of single keys and the tables for lines and units share them: a key
// keeps the same range wherever it is written.
constexpr Check slave_range = in_range<min_slave_id, max_slave_id>;
constexpr Check timeout_range = in_range<1, max_timeout_ms>;
constexpr Check message_wait_range = in_range<0, max_message_wait_ms>;
constexpr Check rs485_delay_range = in_range<0, max_rs485_delay_ms>;
constexpr Check data_id_range = in_range<0, 0xFFFFFFFFLL>;

}  // namespace

// Each row holds the key as the site file has it, the option it sets, the kind of value and a
// check, or nullptr where the kind is test enough. So "line.baud" sets the option baud. The table
// is built by a function called on the spot because the simulator's keys are added from another
// list.
const std::vector<SiteKey> site_keys = [] {
    std::vector<SiteKey> keys = {
        {"line.rtu", "rtu", SiteValue::text, nullptr},
        {"line.baud", "baud", SiteValue::whole, serial_speed},
        {"line.parity", "parity", SiteValue::text, parity_letter},
        {"line.data-bits", "data-bits", SiteValue::whole, in_range<5, 8>},
        {"line.stop-bits", "stop-bits", SiteValue::whole, in_range<1, 2>},
        {"line.tcp", "tcp", SiteValue::text, nullptr},
        {"line.slave", "slave", SiteValue::whole, slave_range},
        {"line.timeout-ms", "timeout-ms", SiteValue::whole, timeout_range},
        {"line.message-wait-ms", "message-wait-ms", SiteValue::whole, message_wait_range},
        {"line.echo", "echo", SiteValue::flag, nullptr},
        {"line.rs485", "rs485", SiteValue::flag, nullptr},
        {"line.rs485-delay-before-ms", "rs485-delay-before-ms", SiteValue::whole, rs485_delay_range},
        {"line.rs485-delay-after-ms", "rs485-delay-after-ms", SiteValue::whole, rs485_delay_range},
        {"interval", "interval", SiteValue::number, interval_span},
        {"rounds", "rounds", SiteValue::whole, at_least<1>},
        {"unreachable-after", "unreachable-after", SiteValue::whole, in_range<1, max_unreachable_after>},
        {"out", "out", SiteValue::path, nullptr},
        // stdout, off or an absolute path.
        {"plugin-log", "plugin-log", SiteValue::text, plugin_log_place},
        {"device.plugin", "plugin", SiteValue::path, nullptr},
        {"device.settings", "settings", SiteValue::path, nullptr},
        {"device.dir", "dir", SiteValue::path, nullptr},
        {"device.data-id", "data-id", SiteValue::whole, data_id_range},
        {"history.dir", "history", SiteValue::path, nullptr},
        {"history.keep", "history-keep", SiteValue::whole, at_least<0>},
        {"simulator.scenario", "scenario", SiteValue::path, nullptr},
        {"simulator.seed", "seed", SiteValue::whole, nullptr},
        {"http.address", "http", SiteValue::text, nullptr},
        {"mqtt.url", "mqtt", SiteValue::text, nullptr},
        {"mqtt.ca", "mqtt-ca", SiteValue::path, nullptr},
        // User name and password: no command-line option takes them.
        {"mqtt.user", "mqtt-user", SiteValue::text, nullptr},
        {"mqtt.password", "mqtt-password", SiteValue::text, nullptr},
        {"mqtt.password-file", "mqtt-password-file", SiteValue::path, nullptr},
        {"mqtt.prefix", "mqtt-prefix", SiteValue::text, nullptr},
        {"mqtt.discovery", "mqtt-discovery", SiteValue::flag, nullptr},
        {"mqtt.writes", "mqtt-writes", SiteValue::write_ranges, nullptr},
        {"mqtt.write-deadline", "mqtt-write-deadline", SiteValue::number, nullptr},
        {"site.id", "site-id", SiteValue::text, nullptr},
        {"modbus.server", "modbus-server", SiteValue::text, nullptr},
        {"modbus.writes", "modbus-writes", SiteValue::write_ranges, nullptr},
        {"modbus.write-deadline", "modbus-write-deadline", SiteValue::number, nullptr},
        {"snmp.agent", "snmp", SiteValue::flag, nullptr},
        {"snmp.socket", "snmp-socket", SiteValue::text, nullptr},
    };
    // Each kind of misbehaviour becomes a key under "simulator." with its own name as the option,
    // so a kind added to that list needs no row here.
    for (const sim::MisbehaviourKind& kind : sim::misbehaviour_kinds)
        keys.push_back({std::string("simulator.") + kind.name, kind.name, SiteValue::text, nullptr});
    return keys;
}();

namespace {

// The keys of a line in `lines`, besides its units.
const SiteKey line_keys[] = {
    {"rtu", "rtu", SiteValue::text, nullptr},
    {"baud", "baud", SiteValue::whole, serial_speed},
    {"parity", "parity", SiteValue::text, parity_letter},
    {"data-bits", "data-bits", SiteValue::whole, in_range<5, 8>},
    {"stop-bits", "stop-bits", SiteValue::whole, in_range<1, 2>},
    {"tcp", "tcp", SiteValue::text, nullptr},
    {"timeout-ms", "timeout-ms", SiteValue::whole, timeout_range},
    {"message-wait-ms", "message-wait-ms", SiteValue::whole, message_wait_range},
    {"echo", "echo", SiteValue::flag, nullptr},
    {"rs485", "rs485", SiteValue::flag, nullptr},
    {"rs485-delay-before-ms", "rs485-delay-before-ms", SiteValue::whole, rs485_delay_range},
    {"rs485-delay-after-ms", "rs485-delay-after-ms", SiteValue::whole, rs485_delay_range},
};

// The keys of a unit on a line.
const SiteKey unit_keys[] = {
    {"name", "name", SiteValue::text, unit_name},
    {"slave", "slave", SiteValue::whole, slave_range},
    {"data-id", "data-id", SiteValue::whole, data_id_range},
    {"settings", "settings", SiteValue::path, nullptr},
    {"interval", "interval", SiteValue::number, interval_span},
    {"timeout-ms", "timeout-ms", SiteValue::whole, timeout_range},
    // Where --modbus-server offers it, when its slave address is taken.
    {"modbus-id", "modbus-id", SiteValue::whole, slave_range},
};


struct ValueKind {
    SiteValue value;
    const char* wanted;
};

const ValueKind value_kinds[] = {
    {SiteValue::text, "a text"},
    {SiteValue::path, "a path"},
    {SiteValue::whole, "a whole number"},
    {SiteValue::number, "a number"},
    {SiteValue::flag, "true or false"},
    {SiteValue::write_ranges, "registers like 8=160-320,13 or {8: {min: 160, max: 320}}"},
};

// Needs a row in value_kinds for every SiteValue: the search result is used without a test for the
// end of the table.
const char* wanted(SiteValue value)
{
    return std::find_if(std::begin(value_kinds), std::end(value_kinds),
                        [&](const ValueKind& kind) { return kind.value == value; })
        ->wanted;
}

const SiteKey* find_key(const std::string& key)
{
    const auto found = std::find_if(site_keys.begin(), site_keys.end(),
                                    [&](const SiteKey& known) { return key == known.key; });
    return found == site_keys.end() ? nullptr : &*found;
}

// A section is a key some known key lies inside ("line" for "line.baud").
bool is_section(const std::string& key)
{
    return std::any_of(site_keys.begin(), site_keys.end(), [&](const SiteKey& known) {
        // The dot is part of the comparison, so "line" matches the start of "line.baud" but "lin"
        // does not, and a complete key such as "interval" is no section.
        return known.key.compare(0, key.size() + 1, key + ".") == 0;
    });
}

// Without a dot rfind gives npos, and npos + 1 wraps to 0, so the whole key is its own leaf.
std::string leaf(const std::string& key) { return key.substr(key.rfind('.') + 1); }

// The known keys it most likely meant: the same name in another section
// ("baud" for "line.baud"), else the nearest spelling.
std::string hint(const std::string& key)
{
    std::vector<std::string> names;
    std::vector<std::string> same_leaf;
    for (const SiteKey& known : site_keys) {
        names.push_back(known.key);
        // A matching last part wins over spelling: "baud" at the top level finds "line.baud", and
        // "device.interval" finds "interval". NameSuggester is asked only when no key matches this
        // way.
        if (leaf(names.back()) == leaf(key))
            same_leaf.push_back(names.back());
    }
    const std::string meant = did_you_mean(same_leaf.empty() ? NameSuggester(names).suggest(key) : same_leaf);
    return meant.empty() ? meant : "; " + meant;
}

// Reads one site file, once: the read methods gather their results in file_, and read() moves it
// out at the end, which leaves the Reader spent.
class Reader {
public:
    explicit Reader(std::string path)
    {
        file_.path = std::move(path);
        // Relative paths in the file are completed with this directory: "conf/site.yaml" gives
        // "conf/". A bare "site.yaml" gives an empty base, which leaves them relative to the
        // working directory.
        const std::size_t slash = file_.path.rfind('/');
        base_ = slash == std::string::npos ? std::string() : file_.path.substr(0, slash + 1);
    }

    SiteFile read()
    {
        std::string text;
        try {
            text = read_bounded(file_.path, max_site_file_bytes, file_.path + ": cannot read the site file: ");
        } catch (const std::runtime_error& e) {
            // The service runs as a user of its own, which must read the file.
            const bool denied = std::string(e.what()).find("Permission denied") != std::string::npos;
            throw SiteFileError(e.what() + std::string(denied ? " (the service must read it: mode 0644, and "
                                                                "the MQTT password in a file of its own)"
                                                              : ""));
        }
        YAML::Node root;
        try {
            // DeepRecursion is itself a ParserException, so its handler has to stand first or the
            // general one would take it.
            root = YAML::Load(text);
        } catch (const YAML::DeepRecursion& e) {
            // The reader's own words for it are "bad file", at a line past
            // the end: said as what it is, for the whole file.
            throw SiteFileError(file_.path + ": nested more than " + std::to_string(e.depth() - 1) +
                                " levels deep");
        } catch (const YAML::ParserException& e) {
            // Uses msg and not what(), whose text already carries a position in yaml-cpp's own
            // form.
            throw SiteFileError(at(e.mark) + "not YAML: " + e.msg);
        }
        // An empty file, or one with comments alone, has a null root and is accepted with no
        // options set. It must not reach read_section, which lets a null pass only for a named
        // section.
        if (!root.IsNull())
            read_section(root, "");
        return std::move(file_);
    }

private:
    std::string at(const YAML::Mark& mark) const
    {
        return file_.path + ":" + std::to_string(mark.line + 1) + ": ";
    }

    void read_section(const YAML::Node& section, const std::string& name)
    {
        // A section whose keys are all commented out says nothing.
        if (section.IsNull() && !name.empty())
            return;
        want_map(section, name.empty() ? "the site file" : name);
        for (const auto& entry : section) {
            // The full dotted name is built on the way down: "baud" inside "line" becomes
            // "line.baud", the form site_keys uses. A key that is itself a list or map has an
            // empty scalar, matches nothing and ends as an unknown key.
            const std::string key = (name.empty() ? "" : name + ".") + entry.first.Scalar();
            if (key == "lines")
                read_lines(entry.second);
            else if (const SiteKey* known = find_key(key))
                read_value(*known, entry.second, file_.options, file_.option_at);
            else if (is_section(key))
                read_section(entry.second, key);
            else
                throw SiteFileError(at(entry.first.Mark()) + "unknown key " + key + hint(key));
        }
    }

    void read_lines(const YAML::Node& lines)
    {
        want_list(lines, "lines", "a list of lines");
        for (const YAML::Node& line : lines) {
            SiteLine read_line;
            // read_entry handles the line's own keys and calls this function back for "units". The
            // units inside are read with nullptr in its place, so a "units" key within a unit is
            // unknown.
            read_entry(line, "line", line_keys, read_line, [&](const YAML::Node& units) {
                want_list(units, "units", "a list of units");
                for (const YAML::Node& unit : units) {
                    SiteEntry read_unit;
                    read_entry(unit, "unit", unit_keys, read_unit, nullptr);
                    read_line.units.push_back(std::move(read_unit));
                }
            });
            // Catches both a missing units key and an empty list. read_line.at was set by
            // read_entry and already ends in ": ".
            if (read_line.units.empty())
                throw SiteFileError(read_line.at + "a line wants its units (units: [...])");
            file_.lines.push_back(std::move(read_line));
        }
        // Reached with "lines: []"; a lines key without any value has already failed in want_list.
        if (file_.lines.empty())
            throw SiteFileError(at(lines.Mark()) + "lines wants at least one line");
    }

    // Reads one line or unit by the given table, whose length N the compiler takes from the array.
    // Units is either a function for the "units" key or nullptr. Values go into the entry itself
    // and not into file_.options, so units do not overwrite each other.
    template <std::size_t N, typename Units>
    void read_entry(const YAML::Node& node, const char* what, const SiteKey (&keys)[N], SiteEntry& entry,
                    const Units& units)
    {
        want_map(node, what);
        entry.at = at(node.Mark());
        for (const auto& item : node) {
            const std::string key = item.first.Scalar();
            const SiteKey* known = std::find_if(std::begin(keys), std::end(keys),
                                                [&](const SiteKey& row) { return key == row.key; });
            if (known != std::end(keys)) {
                read_value(*known, item.second, entry.values, entry.value_at, std::string(what) + " ");
                continue;
            }
            // Decided at compile time, because with nullptr the call below would not compile.
            if constexpr (!std::is_same_v<Units, std::nullptr_t>) {
                if (key == "units") {
                    units(item.second);
                    continue;
                }
            }
            // Only this table's keys are suggested, since a key from site_keys might not be
            // allowed in a line or unit.
            std::vector<std::string> names;
            for (const SiteKey& row : keys)
                names.push_back(row.key);
            const std::string meant = did_you_mean(NameSuggester(names).suggest(key));
            throw SiteFileError(at(item.first.Mark()) + "unknown key " + key + " of a " + what +
                                (meant.empty() ? meant : "; " + meant));
        }
    }

    void want_map(const YAML::Node& node, const std::string& what) const
    {
        if (!node.IsMap())
            throw SiteFileError(at(node.Mark()) + what + " wants keys with values");
        // Done here so that sections, lines and units all get the test for repeated keys along
        // with the test for a map.
        want_unique(node, what);
    }

    // The YAML reader keeps both of a key given twice; which one counts
    // would be a guess.
    void want_unique(const YAML::Node& map, const std::string& what) const
    {
        std::map<std::string, YAML::Mark> seen;
        for (const auto& entry : map) {
            // Keys that are lists or maps are left to the callers, which refuse them.
            if (!entry.first.IsScalar())
                continue;
            const auto [first, fresh] = seen.emplace(entry.first.Scalar(), entry.first.Mark());
            if (!fresh)
                throw SiteFileError(at(entry.first.Mark()) + "key " + entry.first.Scalar() + " of " + what +
                                    " is given twice (first at line " + std::to_string(first->second.line + 1) +
                                    ")");
        }
    }

    void want_list(const YAML::Node& node, const std::string& key, const char* wanted) const
    {
        if (!node.IsSequence())
            throw SiteFileError(at(node.Mark()) + key + " wants " + wanted + ", not " +
                                (node.IsScalar() ? "'" + node.Scalar() + "'" : shape(node)));
    }

    // what: "unit " for a unit's key, so that the message says whose it is.
    void read_value(const SiteKey& key, const YAML::Node& node, std::map<std::string, std::string>& values,
                    std::map<std::string, std::string>& value_at, const std::string& what = {})
    {
        // The map form is rewritten as the command line's text. The text form goes on below, where
        // fits takes it as it stands.
        if (key.value == SiteValue::write_ranges && node.IsMap()) {
            values[key.option] = ranges_text(key, node);
            value_at[key.option] = at(node.Mark());
            return;
        }
        const std::string text = node.IsScalar() ? node.Scalar() : std::string();
        // A key without a value is no scalar, so "baud:" gives "line.baud wants a whole number,
        // not nothing".
        if (!node.IsScalar() || !fits(key.value, text))
            throw SiteFileError(at(node.Mark()) + what + key.key + " wants " + wanted(key.value) +
                                ", not " + (node.IsScalar() ? "'" + text + "'" : shape(node)));
        // Comes after fits, since the checks rely on a text that parses as its kind.
        if (key.check != nullptr) {
            const std::string wrong = key.check(text);
            if (!wrong.empty())
                throw SiteFileError(at(node.Mark()) + what + key.key + " " + wrong + ", not " + text);
        }
        // A false flag is left out of both maps and so reads the same as a key that was never
        // written.
        if (key.value == SiteValue::flag && text == "false")
            return;
        // text[0] is there to look at, as fits refuses an empty path. With the base "conf/",
        // "history" is stored as "conf/history", while "/var/history" stays as it is.
        const bool relative = key.value == SiteValue::path && text[0] != '/';
        values[key.option] = relative ? base_ + text : text;
        value_at[key.option] = at(node.Mark());
    }

    // {8: {min: 160, max: 320}, 13: } as the command line says it: "8=160-320,13".
    std::string ranges_text(const SiteKey& key, const YAML::Node& node) const
    {
        std::string text;
        want_unique(node, key.key);
        for (const auto& entry : node) {
            const YAML::Node& range = entry.second;
            // A range is not read through want_map, so a repeated min or max has to be looked for
            // here.
            if (range.IsMap())
                want_unique(range, key.key + "." + entry.first.Scalar());
            const bool bounded = range.IsMap() && range.size() == 2 && range["min"].IsScalar() &&
                                 range["max"].IsScalar();
            // A register with no value stands without bounds, and one with a map needs min and
            // max; a single number, as in "8: 160", is refused.
            if (!entry.first.IsScalar() || !(range.IsNull() || bounded))
                throw SiteFileError(at(entry.first.Mark()) + key.key + " wants " + wanted(key.value));
            text += (text.empty() ? "" : ",") + entry.first.Scalar();
            if (bounded)
                text += "=" + range["min"].Scalar() + "-" + range["max"].Scalar();
        }
        return text;
    }

    static std::string shape(const YAML::Node& node)
    {
        // Called only for nodes that are not scalars, so what is neither map nor list is a key
        // left without a value.
        return node.IsMap() ? "keys with values" : node.IsSequence() ? "a list" : "nothing";
    }

    static bool fits(SiteValue value, const std::string& text)
    {
        char* end = nullptr;
        // strtoll and strtod set errno on overflow but never clear it, so an old error would
        // refuse a good number. The end pointer finds trailing characters, as in "12x". An empty
        // text also leaves it at the terminator, hence the separate test for empty.
        errno = 0;
        switch (value) {
        case SiteValue::text:
        case SiteValue::write_ranges:
            return true;
        case SiteValue::path:
            return !text.empty();
        case SiteValue::whole:
            std::strtoll(text.c_str(), &end, 10);
            return !text.empty() && *end == '\0' && errno == 0;
        case SiteValue::number:
            std::strtod(text.c_str(), &end);
            return !text.empty() && *end == '\0' && errno == 0;
        case SiteValue::flag:
            // Only these two spellings count; "yes", "on" and "True" are refused.
            return text == "true" || text == "false";
        }
        return false;
    }

    SiteFile file_;
    std::string base_;  // the site file's directory, with its slash
};

}  // namespace

SiteFile read_site_file(const std::string& path)
{
    return Reader(path).read();
}
