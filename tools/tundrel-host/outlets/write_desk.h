#pragma once
// Register writes asked for over MQTT (TOPIC/set/holding/REGISTER) or Modbus
// TCP: which registers a site allows and the values each takes, and the
// requests waiting for the poll side, each with the deadline past which it is
// answered "expired" and never made.

#include "vocabulary/register_write.h"

#include <json/value.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Raw register values, both ends taken.
struct WriteRange {
    unsigned min;
    unsigned max;
};

// "8=160-320,13,35-37": registers, each alone or as a span, with the raw
// values they take after "="; without it, what the unit's map allows (the
// codes of a text setting, 0 or 1 for a switch, else 0 to 65535). Throws
// UsageError naming --OPTION, also for a register outside the unit's
// holding registers.
std::map<unsigned, WriteRange> read_write_ranges(const std::string& list, const char* option = "mqtt-writes");

class WriteDesk {
public:
    static constexpr std::size_t max_pending = 16;
    // The longest stretch of a refused payload a refusal repeats.
    static constexpr std::size_t echoed_bytes = 32;

    WriteDesk(std::map<unsigned, WriteRange> writable, std::chrono::milliseconds deadline)
        : writable_(std::move(writable)), deadline_(deadline)
    {
    }

    bool any_writable() const { return !writable_.empty(); }

    // A request on register_text's register of unit: queued, or its refusal
    // as the set/result document. Not thread-safe: the outlet holds its lock.
    // An empty payload clears a retained request: it is no request, and is
    // neither queued nor answered.
    std::optional<Json::Value> ask(const std::string& unit, const std::string& register_text,
                                   const std::string& payload, bool retained,
                                   std::chrono::steady_clock::time_point now);
    // The requests still within their deadline, oldest first.
    std::vector<vocab::RegisterWrite> take(std::chrono::steady_clock::time_point now);
    // The requests past their deadline, taken out.
    std::vector<vocab::RegisterWrite> take_expired(std::chrono::steady_clock::time_point now);
    // The earliest deadline waiting, or max() when none.
    std::chrono::steady_clock::time_point next_deadline() const;

private:
    std::vector<vocab::RegisterWrite> split_off(std::chrono::steady_clock::time_point now,
                                                bool expired);

    std::map<unsigned, WriteRange> writable_;
    std::chrono::milliseconds deadline_;
    std::deque<vocab::RegisterWrite> pending_;
};

// The set/result document of a write made or expired.
Json::Value write_result(const vocab::RegisterWrite& write, const std::string& outcome);
