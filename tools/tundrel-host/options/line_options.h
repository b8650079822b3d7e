#pragma once
// The options that say where the unit is and how to talk to it:
//   --rtu DEVICE [--baud N] [--parity N|E|O] [--data-bits N] [--stop-bits N]
//                [--message-wait-ms N] [--echo] [--rs485 [--rs485-delay-before-ms N]
//                [--rs485-delay-after-ms N]]
//   --tcp [HOST]:PORT          (HOST defaults to 127.0.0.1)
//   --slave ID  --timeout-ms N

#include "options/command_line.h"
#include "options/defaults.h"

#include "runtime/modbus_endpoint.h"
#include "runtime/modbus_line.h"

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The lowest and highest address a unit on a Modbus line can have.
constexpr int min_slave_id = 1;
constexpr int max_slave_id = 247;
// The longest wait for an answer a line may be given; the service's watchdog
// period is set above what this allows.
constexpr long long max_timeout_ms = 60000;
// The longest pause a line may add between exchanges, and the kernel's own
// limit for the RS-485 mode's RTS delays.
constexpr long long max_message_wait_ms = 10000;
constexpr long long max_rs485_delay_ms = 100;

// --rtu or --tcp with their framing; nothing when neither is given. Throws
// UsageError naming the option that is wrong.
std::optional<hostrt::Endpoint> read_endpoint(const CommandLine& options);

// Whether a serial line can be set to this speed.
bool is_serial_speed(int baud);

// --slave, 1 when not given.
int read_slave(const CommandLine& options);

// A list of addresses such as "1-8" or "1,3,7" or "1-4,9", in the order
// given; throws UsageError naming `option` for a word that is not one.
std::vector<int> slave_list(const std::string& text, const std::string& option);

struct LineChoice {
    std::optional<hostrt::Endpoint> endpoint;  // none: no line was named
    int slave = default_slave;
    std::chrono::milliseconds timeout = default_response_timeout;
};

// --rtu/--tcp, --slave and --timeout-ms.
LineChoice read_line(const CommandLine& options);

// Options of read_endpoint and read_slave, and those of read_line; the
// line's options that take no value.
extern const std::set<std::string> endpoint_options;
extern const std::set<std::string> line_options;
extern const std::set<std::string> line_flags;

// Usage text of the options above, one option per line.
std::string line_usage();
