#pragma once
// NDJSON record of what a device did towards the host: one line per call.

#include "text/json_text.h"
#include "text/rotating_file.h"
#include "hosting/lost_output.h"

#include "runtime/host_runtime.h"

#include <json/value.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class EventLog {
public:
    // An empty path records nothing. The file is appended to and rotated
    // (options/defaults.h); a failed write is named on standard error and
    // counted (hosting/lost_output.h), and recording goes on.
    explicit EventLog(const std::string& path);
    // Writes what is still pending.
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    bool enabled() const { return out_ != nullptr; }
    // Records every call the device makes into the host from now on, and
    // hands each to tap when one is given; the stand-in host then keeps none
    // of them. Without a file or a tap, the stand-in host records nothing.
    // A unit's name, given for a site of several units, goes on each line.
    void attach(SMDVDevice& device, std::function<void(const hostrt::CallView&)> tap = {},
                const std::string& unit = {});
    // {"args": [...], "event": name}, or {"unit": unit, "args": ...}
    void write_call(const hostrt::CallView& call, std::string_view head = call_head);
    // {"event": "snapshot", "snapshot": document}, or {"unit": unit, "event": ...}
    void write_snapshot(const Json::Value& document, const std::string& unit = {});

    // How a call's line begins: the one-unit recording's, and one naming a unit.
    static constexpr std::string_view call_head = "{\"args\":";
    static std::string unit_head(const std::string& unit);
    void write(const Json::Value& line);

private:
    // Writes the pending lines and flushes them; under the lock.
    void write_pending();

    // `,"event":NAME}` and the line's end, by the name's address.
    std::string_view line_end(const char* name);

    // Lines not yet written: a round's calls go out with its snapshot, in
    // one write.
    json_text::Text pending_;
    std::unique_ptr<json_text::RealTexts> reals_;
    std::vector<std::pair<const char*, std::string>> line_ends_;
    // Where each name was last found, by its address: found again at once.
    struct Found {
        const char* name = nullptr;
        std::size_t at = 0;
    };
    std::array<Found, 8> found_{};
    std::unique_ptr<RotatingFile> out_;
    std::unique_ptr<LineLoss> loss_;
    std::mutex mutex_;
};

// The device's snapshot as the host takes it: control code 803 hands out the
// document itself, which stays the device's and holds until its next round
// or snapshot request. Null when the device hands out none.
const Json::Value* fetch_snapshot(SMDVDevice& device);

// The call's arguments as the JSON array its Call holds; reals through
// reals when given.
void append_args(json_text::Text& out, const hostrt::CallView& call, json_text::RealTexts* reals = nullptr);

