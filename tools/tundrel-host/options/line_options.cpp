/*
 * Turns the command line's words about the unit and its line into checked values: an endpoint
 * (serial or TCP), a slave address and an answer timeout. read_line gathers all three;
 * read_endpoint picks serial_line or tcp_address and refuses serial options that have no serial
 * line to apply to. Numbers with a plain range go through bounded, so that a value outside it ends
 * in a UsageError naming the option. slave_list parses address lists handed to it as text. The
 * option name sets and line_usage describe the same options and have to be kept in step with the
 * readers.
 */
#include "options/line_options.h"

#include "options/defaults.h"

#include <algorithm>
#include <cctype>
#include <iterator>

const std::set<std::string> endpoint_options = {"rtu",       "tcp",       "baud",  "parity",
                                                "data-bits", "stop-bits", "slave"};
// Built from endpoint_options, which must stay defined above it: globals of one source file are
// initialised in the order they are written, and a copy taken earlier would be of a set not yet
// constructed.
const std::set<std::string> line_options = [] {
    std::set<std::string> names = endpoint_options;
    names.insert({"timeout-ms", "message-wait-ms", "rs485-delay-before-ms", "rs485-delay-after-ms"});
    return names;
}();
const std::set<std::string> line_flags = {"echo", "rs485"};

std::string line_usage()
{
    return
    "  --rtu DEVICE           a serial adapter, e.g. /dev/ttyUSB0; 9600 baud 8N1 or:\n"
    "    --baud N             its line speed\n"
    "    --parity N|E|O       none, even or odd\n"
    "    --data-bits N        5 to 8\n"
    "    --stop-bits N        1 or 2\n"
    "    --message-wait-ms N  silence before each request beyond the 3.5\n"
    "                         characters the speed calls for (default " +
           std::to_string(default_message_wait_ms) + ")\n"
    "    --echo               the adapter hands back what it sends: read back\n"
    "                         and check each request\n"
    "    --rs485              the kernel's RS-485 mode (RTS switches the\n"
    "                         transceiver), for UARTs that need it\n"
    "    --rs485-delay-before-ms N, --rs485-delay-after-ms N: RTS delays\n"
    "  --tcp [HOST]:PORT      Modbus TCP; HOST is a name, an IPv4 address or an\n"
    "                         IPv6 address in brackets ([::1]:502), default 127.0.0.1\n"
    "  --slave ID             the unit's address, 1 to 247 (default " + std::to_string(default_slave) + ")\n"
    "  --timeout-ms N         how long to wait for each answer (default " +
           std::to_string(default_response_timeout.count()) + "; over\n"
    "                         RTU for its first character, the rest then gets its\n"
    "                         time on the wire)\n";
}

namespace {

// The speeds a serial line can be set to; libmodbus quietly takes 9600 for
// any other.
constexpr int serial_speeds[] = {300,   600,    1200,   2400,   4800,   9600,  19200,
                                 38400, 57600,  115200, 230400, 460800, 921600};
constexpr long long max_tcp_port = 65535;
// Options that only a serial line takes.
const char* const serial_only[] = {"baud",  "parity", "data-bits", "stop-bits", "message-wait-ms",
                                   "echo", "rs485",  "rs485-delay-before-ms", "rs485-delay-after-ms"};

// Reads a number and holds it to low..high, both ends allowed. The fallback goes through the same
// test, so a default outside its own range would be reported as if the user had typed it.
long long bounded(const CommandLine& options, const std::string& name, long long fallback,
                  long long low, long long high)
{
    const long long value = options.number(name, fallback);
    if (value < low || value > high)
        throw UsageError("--" + name + " must be " + std::to_string(low) + " to " +
                         std::to_string(high) + ", not " + std::to_string(value));
    return value;
}

// Splits at the last colon, so that in "[::1]:502" the port is 502 and the host "[::1]". Text
// without a colon, such as "502", is taken as a port alone.
hostrt::TcpAddress tcp_address(const std::string& text)
{
    const std::size_t colon = text.rfind(':');
    hostrt::TcpAddress address;
    // With ":502" the colon is at 0 and the host stays the one a new TcpAddress starts with.
    if (colon != std::string::npos && colon > 0)
        address.host = text.substr(0, colon);
    // An IPv6 address stands in brackets, so that its colons are not the port's.
    const bool bracketed = address.host.size() >= 2 && address.host.front() == '[' &&
                           address.host.back() == ']';
    if (bracketed)
        address.host = address.host.substr(1, address.host.size() - 2);
    // Catches an IPv6 address without brackets: "::1" splits into host ":" and port "1", and the
    // colon left in the host gives it away. "[]:502" fails too, because its host is empty once the
    // brackets are off.
    if (address.host.empty() || (!bracketed && address.host.find(':') != std::string::npos))
        throw UsageError("--tcp wants HOST:PORT, [IPV6]:PORT or :PORT, not '" + text + "'");
    const std::string port = colon == std::string::npos ? text : text.substr(colon + 1);
    // At most five digits, which also keeps stoll below from overflowing. "70000" passes here and
    // is refused by the comparison with max_tcp_port; signs and blanks are refused here.
    const bool digits = !port.empty() && port.size() <= 5 &&
                        std::all_of(port.begin(), port.end(),
                                    [](unsigned char c) { return std::isdigit(c) != 0; });
    if (!digits || std::stoll(port) > max_tcp_port)
        throw UsageError("--tcp wants [HOST]:PORT with a port of 0 to 65535, not '" + text + "'");
    address.port = static_cast<int>(std::stoll(port));
    return address;
}

// Starts from SerialLine's own initial values and uses them as the fallbacks for speed, data bits
// and stop bits, so an option that is not given leaves its field unchanged. Parity, message wait
// and RTS delays have their fallbacks here instead.
hostrt::SerialLine serial_line(const CommandLine& options)
{
    hostrt::SerialLine line;
    line.device = options.get("rtu");
    line.baud = static_cast<int>(options.number("baud", line.baud));
    // The speed must be in the table, not merely in a range: an unlisted one would not be refused
    // further down but replaced by 9600.
    if (!is_serial_speed(line.baud)) {
        std::string speeds;
        for (const int speed : serial_speeds)
            speeds += (speeds.empty() ? "" : ", ") + std::to_string(speed);
        throw UsageError("--baud must be one of " + speeds + ", not " + std::to_string(line.baud));
    }
    const std::string parity = options.get("parity", "N");
    // Only a single letter counts, in either case: "e" becomes 'E', while "even" or an empty text
    // becomes '?' and is refused below. The cast to unsigned char is needed because toupper is
    // undefined for negative char values.
    const char letter =
        parity.size() == 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(parity[0])))
                           : '?';
    if (letter != 'N' && letter != 'E' && letter != 'O')
        throw UsageError("--parity must be N, E or O, not '" + parity + "'");
    line.parity = letter;
    line.data_bits = static_cast<int>(bounded(options, "data-bits", line.data_bits, 5, 8));
    line.stop_bits = static_cast<int>(bounded(options, "stop-bits", line.stop_bits, 1, 2));
    line.message_wait =
        std::chrono::milliseconds(bounded(options, "message-wait-ms", default_message_wait_ms, 0, max_message_wait_ms));
    line.echo = options.has("echo");
    line.rs485 = options.has("rs485");
    // Asks whether the option was given, not what it holds, so even a delay of 0 without --rs485
    // is refused. It needs line.rs485, which is therefore set before this loop.
    for (const char* delay : {"rs485-delay-before-ms", "rs485-delay-after-ms"})
        if (options.has(delay) && !line.rs485)
            throw UsageError(std::string("--") + delay + " is a delay of the RS-485 mode: it needs --rs485");
    line.rs485_delay_before_ms =
        static_cast<int>(bounded(options, "rs485-delay-before-ms", 0, 0, max_rs485_delay_ms));
    line.rs485_delay_after_ms =
        static_cast<int>(bounded(options, "rs485-delay-after-ms", 0, 0, max_rs485_delay_ms));
    return line;
}

}  // namespace

// Linked outside this file as well as used by serial_line, so both judge speeds by the same table.
bool is_serial_speed(int baud)
{
    return std::find(std::begin(serial_speeds), std::end(serial_speeds), baud) !=
           std::end(serial_speeds);
}

std::optional<hostrt::Endpoint> read_endpoint(const CommandLine& options)
{
    if (options.has("rtu") && options.has("tcp"))
        throw UsageError("give either --rtu or --tcp, not both");
    // Without --rtu a serial option would have no effect, over TCP or with no line named at all,
    // so it is refused rather than dropped. This has to come before the returns below.
    if (!options.has("rtu"))
        for (const char* framing : serial_only)
            if (options.has(framing))
                throw UsageError(std::string("--") + framing + " sets up a serial line: it needs --rtu");
    if (options.has("rtu"))
        return serial_line(options);
    if (options.has("tcp"))
        return tcp_address(options.get("tcp"));
    // Naming no line is not an error here; the empty result leaves it to the caller to decide
    // whether one is needed.
    return std::nullopt;
}

int read_slave(const CommandLine& options)
{
    return static_cast<int>(bounded(options, "slave", default_slave, min_slave_id, max_slave_id));
}

// Takes one comma-separated word at a time, each an address or a range with both ends included:
// "1-4,9" gives 1, 2, 3, 4, 9. Nothing is sorted or merged, so "2,1-2" gives 2, 1, 2. Empty text,
// or a comma at the end, makes an empty word and throws.
std::vector<int> slave_list(const std::string& text, const std::string& option)
{
    // Gives -1 for anything but one to three digits, so that the range test below refuses bad
    // words without a case of its own. The length limit keeps stoi from overflowing.
    const auto address = [&](const std::string& word) {
        const bool digits = !word.empty() && word.size() <= 3 &&
                            std::all_of(word.begin(), word.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
        return digits ? std::stoi(word) : -1;
    };
    std::vector<int> slaves;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        // At the last word comma is npos, and npos - from is still at least the length that is
        // left, so substr takes the rest of the text.
        const std::string word = text.substr(from, comma - from);
        const std::size_t dash = word.find('-');
        const int first = address(word.substr(0, dash));
        const int last = dash == std::string::npos ? first : address(word.substr(dash + 1));
        // These three comparisons cover malformed ranges as well: "5-" has last -1 and so first >
        // last, "-5" has first -1, "1-2-3" fails on its second half "2-3", and "8-1" runs
        // backwards.
        if (first < min_slave_id || last > max_slave_id || first > last)
            throw UsageError("--" + option + " wants addresses from " +
                             std::to_string(min_slave_id) + " to " + std::to_string(max_slave_id) +
                             ", not '" + word + "'");
        for (int slave = first; slave <= last; ++slave)
            slaves.push_back(slave);
        if (comma == std::string::npos)
            return slaves;
        from = comma + 1;
    }
}

// The endpoint is read first, so when several options are wrong its problem is the one reported.
// Slave and timeout are checked even when no line was named.
LineChoice read_line(const CommandLine& options)
{
    LineChoice choice;
    choice.endpoint = read_endpoint(options);
    choice.slave = read_slave(options);
    // The fallback is the value LineChoice starts with, so the default is written in one place. At
    // least 1 ms is required.
    choice.timeout = std::chrono::milliseconds(bounded(
        options, "timeout-ms", choice.timeout.count(), 1, max_timeout_ms));
    return choice;
}
