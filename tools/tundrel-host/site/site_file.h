#pragma once
// A site file: what the command line of `poll` says, as YAML, so that a site
// watched unattended is described in one place (/etc/tundrel/NAME.yaml).
// One unit:
//
//   line:
//     rtu: /dev/ttyUSB0
//     baud: 19200
//     parity: E
//     slave: 3
//   interval: 5
//   device:
//     settings: unit.json        # relative paths: from the site file's directory
//   history:
//     dir: /var/lib/tundrel/unit
//     keep: 17280
//   http:
//     address: 127.0.0.1:9330
//   mqtt:
//     url: mqtts://broker.site:8883
//     user: unit-watch
//     password: ...              # only here or in TUNDREL_MQTT_PASSWORD
//     discovery: true
//     writes:                    # holding registers MQTT may write (or 8=160-320,13)
//       8: {min: 160, max: 320}  # raw values; without them, what the unit's map allows
//       13:
//   site:
//     id: plant-7                # this gateway in Home Assistant's ids
//
// Several units, on one line or more, each line served on its own:
//
//   lines:
//     - rtu: /dev/ttyUSB0
//       baud: 19200
//       units:
//         - {name: crac-1, slave: 1, data-id: 1, settings: crac-1.json}
//         - {name: crac-2, slave: 2, data-id: 2, timeout-ms: 800}
//     - tcp: 192.0.2.10:502
//       units:
//         - {name: hall-b, slave: 1, data-id: 3, interval: 10}
//
// Every key outside `lines` stands for one command-line option; site_keys
// lists them, line_keys and unit_keys those of a line and a unit.

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

enum class SiteValue {
    text,    // any scalar
    path,    // a file or directory; relative ones from the site file's directory
    whole,   // a whole number
    number,  // a number
    flag,    // true or false: the option without a value, given or not
    write_ranges,  // "8=160-320,13" or {8: {min: 160, max: 320}, 13: }
};

struct SiteKey {
    std::string key;     // dotted: "line.baud" is baud inside line
    const char* option;  // the command-line option it stands for, without "--"
    SiteValue value;
    // What is wrong with a value of the right kind ("must be 1 to 247"),
    // empty when it is fine; null: any value of its kind.
    std::string (*check)(const std::string& text);
};

// One row per key; a new option of poll gets a row here (the simulator's
// misbehaviours get theirs from sim::misbehaviour_kinds).
extern const std::vector<SiteKey> site_keys;

// Unknown key, wrong type or value, unreadable or malformed file:
// "FILE:LINE: ...".
struct SiteFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A unit or a line of `lines`: its values by option name ("slave",
// "data-id", "rtu", ...), and where each stands as "FILE:LINE: ".
struct SiteEntry {
    std::string at;  // where the entry begins
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> value_at;

    const std::string& where(const std::string& option) const
    {
        const auto found = value_at.find(option);
        return found == value_at.end() ? at : found->second;
    }
};

struct SiteLine : SiteEntry {
    std::vector<SiteEntry> units;
};

struct SiteFile {
    std::string path;
    // The options the file sets outside `lines`, by name, each value as it
    // would be written on the command line.
    std::map<std::string, std::string> options;
    std::map<std::string, std::string> option_at;
    std::vector<SiteLine> lines;  // empty: the one-unit form
};

SiteFile read_site_file(const std::string& path);
