#pragma once
// Every default of the tool: what it does where an option or a site key is
// not given, and the waits it chooses itself. The help texts are built from
// these, and a test holds the README's statements to them: changing a
// default is this file and the README.

#include "runtime/modbus_line.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

// --- Polling ---------------------------------------------------------------

// From the start of a unit's round to its next (--interval, a site's or a
// unit's interval).
constexpr double default_interval_s = 5;
// Failed rounds in a row after which a unit is only probed (--unreachable-after).
constexpr long long default_unreachable_after = 3;
// The device's data id of a unit given on the command line (--data-id).
constexpr long long default_data_id = 1;

// Register images kept in the history without --history-keep: a day at the
// default interval (about 37 MB).
constexpr long long seconds_per_day = 24 * 60 * 60;
constexpr long long default_history_keep = static_cast<long long>(seconds_per_day / default_interval_s);

// --- The line --------------------------------------------------------------

// The wait for an answer (--timeout-ms). Its home is the runtime's line,
// which also opens with it where no tool names one; changed there.
constexpr std::chrono::milliseconds default_response_timeout = hostrt::ModbusLine::default_response_timeout;
// Silence before each request beyond the 3.5 characters (--message-wait-ms).
constexpr long long default_message_wait_ms = 0;
// The unit's address on its line (--slave).
constexpr int default_slave = 1;

// A line that is gone is tried again after this, doubling up to the longest.
constexpr std::chrono::milliseconds line_backoff_first{1000};
constexpr std::chrono::milliseconds line_backoff_longest{30000};
// An unreachable unit is probed after waits doubling from its interval, at
// least the shortest, up to the longest.
constexpr std::chrono::seconds shortest_probe_wait{1};
constexpr std::chrono::seconds longest_probe_wait{60};

// The line speeds scan tries without --bauds, in this order, and the parities
// without --parities.
constexpr int default_scan_bauds[] = {9600, 19200, 38400, 4800, 2400, 57600, 115200};
constexpr char default_scan_parities[] = "NEO";
// Scan waits for an answer over RTU this long besides the frames' time on
// the wire, without --timeout-ms; over TCP the line's default.
constexpr std::chrono::milliseconds scan_turnaround{100};

// The simulated units drift from this seed (--seed).
constexpr long long default_simulator_seed = 1;

// --- Outlets ---------------------------------------------------------------

// --http [HOST:]PORT and --modbus-server [HOST:]PORT given a port alone.
constexpr char default_listen_host[] = "127.0.0.1";

// --mqtt URL without a port.
constexpr int default_mqtt_port = 1883;
constexpr int default_mqtts_port = 8883;
// Topics below PREFIX/SITE-ID/UNIT without --mqtt-prefix.
constexpr char default_mqtt_prefix[] = "tundrel";
// A write not made within this is answered "expired" (--mqtt-write-deadline).
constexpr double default_mqtt_write_deadline_s = 5;
constexpr int mqtt_qos = 1;
constexpr int mqtt_keepalive_s = 30;
// A lost broker is tried again after this, doubling up to the longest.
constexpr std::chrono::seconds mqtt_reconnect_min{1};
constexpr std::chrono::seconds mqtt_reconnect_max{30};

// A Modbus TCP client's write not made within this is answered with exception
// 11 (--modbus-write-deadline).
constexpr double default_modbus_write_deadline_s = 5;

// --- Files an unattended site lives with -----------------------------------

// --out is appended to and moved aside at this size; this many files of it
// are kept (FILE, FILE.1, ...).
constexpr std::uint64_t out_file_bytes = std::uint64_t{64} << 20;
constexpr unsigned out_files = 4;

// The plug-in's log lines in a file (--plugin-log FILE): the same, smaller.
constexpr std::uint64_t plugin_log_file_bytes = std::uint64_t{16} << 20;
constexpr unsigned plugin_log_files = 4;

// Lines lost to a full disk: the loss is over once nothing more was lost for
// this long (short lines may fit where long ones do not).
constexpr std::chrono::seconds line_loss_quiet_period{60};

// A default as the help text and the README write it: "5", "0.5".
inline std::string default_text(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}
