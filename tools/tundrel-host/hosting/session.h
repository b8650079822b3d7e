#pragma once
// What every command that drives a device shares: the plug-in, one device
// initialised with its settings, and the NDJSON event log.

#include "hosting/event_log.h"
#include "hosting/plugin.h"
#include "hosting/say.h"
#include "options/command_line.h"

#include <json/value.h>

#include <functional>
#include <iostream>
#include <string>

// Reads a JSON settings file; an empty path gives an empty object.
Json::Value read_settings(const std::string& path);

// Creates a device of the plug-in and initialises it as the host does, with
// the data id and settings; the rule file's errors name the file (as under
// dir, the working directory the user gave). The event log records its calls,
// each naming unit when one is given (a site of several units).
Plugin::Device start_device(const Plugin& plugin, EventLog& log, unsigned data_id, const Json::Value& settings,
                            const std::string& dir, const std::string& unit = {});

// A path as seen from the current directory, made absolute before changing it.
std::string absolute(const std::string& path);

class Session {
public:
    // Options used: --plugin, --data-id, --settings, --dir, --out, and
    // --unit (the name every line of --out gives, as a site's does).
    explicit Session(const CommandLine& options);

    Plugin::Device& device() { return device_; }
    EventLog& log() { return log_; }
    // Hands every call of the device into the host to tap as it is made
    // (on the thread that makes it), besides the event log.
    void tap_calls(std::function<void(const hostrt::CallView&)> tap)
    {
        log_.attach(*device_, std::move(tap), unit_);
    }
    // Writes the snapshot event, taken as the host takes it. The document
    // is the device's; it holds until the device's next round.
    const Json::Value& record_snapshot();

private:
    std::string unit_;
    Plugin plugin_;
    EventLog log_;
    Plugin::Device device_;
};

// Options every device-driving command accepts.
extern const std::set<std::string> session_options;
