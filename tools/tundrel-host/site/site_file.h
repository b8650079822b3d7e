#pragma once
// A site file: what the command line of `poll` says, as YAML, so that a unit
// watched unattended is described in one place (/etc/tundrel/NAME.yaml).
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
//     ca: broker-ca.pem
//     user: unit-watch
//     password: ...              # only here or in TUNDREL_MQTT_PASSWORD
//     discovery: true
//     writes:                    # holding registers MQTT may write (or 8=160-320,13)
//       8: {min: 160, max: 320}  # raw values; without them, what the unit's map allows
//       13:
//   site:
//     id: plant-7                # this gateway in Home Assistant's ids
//
// Every key stands for one command-line option; site_keys lists them.

#include <map>
#include <stdexcept>
#include <string>

enum class SiteValue {
    text,    // any scalar
    path,    // a file or directory; relative ones from the site file's directory
    whole,   // a whole number
    number,  // a number
    flag,    // true or false: the option without a value, given or not
    write_ranges,  // "8=160-320,13" or {8: {min: 160, max: 320}, 13: }
};

struct SiteKey {
    const char* key;     // dotted: "line.baud" is baud inside line
    const char* option;  // the command-line option it stands for, without "--"
    SiteValue value;
};

// One row per key; a new option of poll gets a row here.
extern const SiteKey site_keys[];
extern const std::size_t site_key_count;

// Unknown key, wrong type, unreadable or malformed file: "FILE:LINE: ...".
struct SiteFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The options the file sets, by name, each value as it would be written on the
// command line.
std::map<std::string, std::string> read_site_file(const std::string& path);
