#pragma once
// NDJSON record of what a device did towards the host: one line per call.

#include "runtime/host_runtime.h"

#include <json/value.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>

class EventLog {
public:
    // An empty path records nothing.
    explicit EventLog(const std::string& path);

    bool enabled() const { return out_ != nullptr; }
    // Records every call the device makes into the host from now on.
    void attach(SMDVDevice& device);
    void write_call(const hostrt::Call& call);
    // {"event": "snapshot", "snapshot": document}
    void write_snapshot(const Json::Value& document);
    void write(const Json::Value& line);

private:
    std::unique_ptr<std::ofstream> out_;
    std::mutex mutex_;
};

// The device's snapshot as the host takes it: control code 801, parsed.
// Null when the device hands out none.
Json::Value fetch_snapshot(SMDVDevice& device);

// Compact one-line JSON that keeps every double exactly.
std::string compact_json(const Json::Value& value);
