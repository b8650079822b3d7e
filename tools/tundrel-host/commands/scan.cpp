// tundrel-host scan: finds the line settings and address at which the unit
// answers, by one short read per setting, and prints the poll options that
// worked.

#include "commands/commands.h"
#include "hosting/session.h"
#include "hosting/stop_signal.h"
#include "options/defaults.h"
#include "options/line_options.h"

#include "driver/tundrel_data.h"
#include "runtime/modbus_endpoint.h"
#include "runtime/modbus_line.h"

#include <yaml-cpp/yaml.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

namespace {

// The defaults as --bauds and --parities take them: "9600,19200,...", "N,E,O".
std::string bauds_text()
{
    std::string text;
    for (const int baud : default_scan_bauds)
        text += (text.empty() ? "" : ",") + std::to_string(baud);
    // The empty text marks the first entry in the loop above, which therefore gets no comma before
    // it.
    return text;
}

std::string parities_text()
{
    std::string text;
    for (const char* parity = default_scan_parities; *parity != '\0'; ++parity)
        text += (text.empty() ? "" : ",") + std::string(1, *parity);
    return text;
}

// Put together from the constants the scan itself runs with, so the help follows a change of those
// defaults. The address range 1-247 is the exception: it is spelt out here and again in run_scan.
const std::string usage = std::string(
    "usage: tundrel-host scan (--rtu DEVICE | --tcp [HOST]:PORT) [options]\n"
    "Finds where the unit answers: for each setting, one read of a register the\n"
    "unit holds, stopping at the first answer. It ends by printing the poll\n"
    "options that worked; exit status 0 when something answered, else 1.\n"
    "On a terminal it shows its progress on one line.\n"
    "\n"
    "options:\n"
    "  --bauds LIST           line speeds to try, e.g. 9600,19200 (default\n"
    "                         ") + bauds_text() + ")\n"
    "  --parities LIST        parities to try, of N, E and O (default " + parities_text() + ")\n"
    "  --data-bits N, --stop-bits N: as for poll (default " + std::to_string(hostrt::SerialLine{}.data_bits) +
    " and " + std::to_string(hostrt::SerialLine{}.stop_bits) + ")\n"
    "  --slaves RANGE         addresses (over TCP unit ids) to try, e.g. 1-10,17\n"
    "                         (default 1-247)\n"
    "  --timeout-ms N         how long to wait for each answer (default: over RTU\n"
    "                         " + std::to_string(scan_turnaround.count()) +
    " ms and the time the frames take at the speed,\n"
    "                         over TCP " + std::to_string(default_response_timeout.count()) + " ms)\n"
    "  --all                  try every setting and list each that answered\n"
    "  --site-file FILE       also write what answered as a site file for poll\n"
    "                         --config, one line per setting, the units named\n"
    "                         unit1, unit2, ... for you to rename ('-': standard\n"
    "                         output); with --all it lists every unit on the bus\n";


// The first register of the unit's first holding-register block: every unit
// of the kind holds it.
constexpr int probe_register = [] {
    // Takes the first match in the order of the table, at compile time; register 0 is used if the
    // table has no holding-register block.
    for (const PollBlock& block : poll_blocks)
        if (block.space == Space::holding_register)
            return static_cast<int>(block.first);
    return 0;
}();

// A read of one register and its answer, in characters of 11 bits (start, 8
// data, parity or a second stop bit, stop), and what a unit takes to turn round.
constexpr int probe_characters = 8 + 7;
// The request takes 8 characters (address, function, two each for register, count and checksum)
// and the answer 7 (address, function, byte count, two of data, two of checksum). One probe is
// thus 15 x 11 = 165 bits on the wire.
constexpr int bits_per_character = 11;

// Exception codes of a Modbus gateway that has nothing at that unit id.
bool is_gateway_miss(int error)
{
    // libmodbus reports an exception as MODBUS_ENOBASE plus its code. These two also pass
    // is_exception_answer, so run_scan has to rule them out separately.
    return error == MODBUS_ENOBASE + MODBUS_EXCEPTION_GATEWAY_PATH ||
           error == MODBUS_ENOBASE + MODBUS_EXCEPTION_GATEWAY_TARGET;
}

// True when a device answered with a refusal, which still proves that something is there. Both
// bounds are exclusive, because libmodbus's own errors, such as a bad checksum, are numbered from
// MODBUS_EXCEPTION_MAX upwards.
bool is_exception_answer(int error)
{
    return error > MODBUS_ENOBASE && error < MODBUS_ENOBASE + MODBUS_EXCEPTION_MAX;
}

// An empty word between two commas is kept, for the caller to refuse, while a comma at the very
// end adds no word.
std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; std::getline(in, word, ',');)
        words.push_back(word);
    return words;
}

int whole(const std::string& text, const std::string& option)
{
    // Six digits at most keep the value, up to 999999, within what std::stoi can return. The test
    // also refuses signs, blanks and empty words.
    const bool digits = !text.empty() && text.size() <= 6 &&
                        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    if (!digits)
        throw UsageError("--" + option + " wants whole numbers, not '" + text + "'");
    return std::stoi(text);
}

std::vector<int> read_bauds(const CommandLine& options)
{
    if (!options.has("bauds"))
        return {std::begin(default_scan_bauds), std::end(default_scan_bauds)};
    std::vector<int> bauds;
    for (const std::string& word : split(options.get("bauds"))) {
        bauds.push_back(whole(word, "bauds"));
        // Checked while the options are read, so a speed the port cannot take is reported before
        // any line is opened.
        if (!is_serial_speed(bauds.back()))
            throw UsageError("--bauds: a serial line cannot run at " + word);
    }
    return bauds;
}

std::vector<char> read_parities(const CommandLine& options)
{
    // The defaults are a character array with a closing null, and the - 1 keeps that null from
    // being tried as a parity.
    if (!options.has("parities"))
        return {std::begin(default_scan_parities), std::end(default_scan_parities) - 1};
    std::vector<char> parities;
    for (const std::string& word : split(options.get("parities"))) {
        // Lower case is accepted, so "e" counts as E. A word that is not exactly one character
        // becomes '?', which the next test refuses.
        const char letter = word.size() == 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(word[0]))) : '?';
        if (std::string("NEO").find(letter) == std::string::npos || letter == '\0')
            throw UsageError("--parities wants N, E or O, not '" + word + "'");
        parities.push_back(letter);
    }
    return parities;
}

std::chrono::milliseconds answer_time(const CommandLine& options, const hostrt::Endpoint& endpoint)
{
    // A time given by the user holds for every setting, however slow the line.
    if (options.has("timeout-ms"))
        return read_line(options).timeout;
    // The slower the line, the longer the wait: at 9600 baud 165000 / 9600 gives 17, at 1200 baud
    // 137, each cut down to whole milliseconds. The + 1 makes up for the cut, so the wait is never
    // shorter than the frames take.
    if (const auto* serial = std::get_if<hostrt::SerialLine>(&endpoint))
        return scan_turnaround + std::chrono::milliseconds(1000 * probe_characters * bits_per_character /
                                                      serial->baud + 1);
    return default_response_timeout;
}

// "HOST:PORT", an IPv6 address in brackets, as --tcp takes it.
std::string tcp_text(const hostrt::TcpAddress& tcp)
{
    // Only an IPv6 address has a colon in the host part. Host ::1 with port 502 becomes [::1]:502,
    // without which the port could not be told from the address.
    const bool v6 = tcp.host.find(':') != std::string::npos;
    return (v6 ? "[" + tcp.host + "]" : tcp.host) + ":" + std::to_string(tcp.port);
}

// The poll options that reach the unit at this setting.
std::string poll_options(const hostrt::Endpoint& endpoint, int slave)
{
    if (const auto* serial = std::get_if<hostrt::SerialLine>(&endpoint))
        return "--rtu " + serial->device + " --baud " + std::to_string(serial->baud) +
               " --parity " + serial->parity + " --data-bits " + std::to_string(serial->data_bits) +
               " --stop-bits " + std::to_string(serial->stop_bits) +
               (serial->echo ? " --echo" : "") + " --slave " + std::to_string(slave);
    const auto& tcp = std::get<hostrt::TcpAddress>(endpoint);
    return "--tcp " + tcp_text(tcp) + " --slave " + std::to_string(slave);
}

// A unit that answered, and where.
struct Found {
    // A copy of the setting as it stood when the unit answered, including the echo flag, so that
    // the printed poll options and the site file carry it too.
    hostrt::Endpoint setting;
    int slave;
};

// The site file of the units found: a line per setting in the order found,
// the units numbered through the site for their names and data ids.
std::string site_file(const std::vector<Found>& found)
{
    YAML::Emitter out;
    out << YAML::BeginMap << YAML::Key << "lines" << YAML::Value << YAML::BeginSeq;
    // Not reset for each line, so that names and data ids stay unique over the whole site.
    int number = 0;
    for (auto line = found.begin(); line != found.end();) {
        // Finds where the run of units with the same setting ends. This relies on run_scan
        // finishing one setting before it starts the next, which keeps such units side by side.
        // Two units at 9600 baud followed by one at 19200 give two lines, holding unit1 and unit2,
        // then unit3.
        const auto end = std::find_if(line, found.end(), [&](const Found& unit) {
            return hostrt::endpoint_text(unit.setting) != hostrt::endpoint_text(line->setting);
        });
        out << YAML::BeginMap;
        const auto* serial = std::get_if<hostrt::SerialLine>(&line->setting);
        if (serial == nullptr)
            out << YAML::Key << "tcp" << YAML::Value
                << tcp_text(std::get<hostrt::TcpAddress>(line->setting));
        else
            out << YAML::Key << "rtu" << YAML::Value << serial->device << YAML::Key << "baud"
                << YAML::Value << serial->baud << YAML::Key << "parity" << YAML::Value
                << std::string(1, serial->parity) << YAML::Key << "data-bits" << YAML::Value
                << serial->data_bits << YAML::Key << "stop-bits" << YAML::Value
                << serial->stop_bits;
        if (serial != nullptr && serial->echo)
            out << YAML::Key << "echo" << YAML::Value << true;
        out << YAML::Key << "units" << YAML::Value << YAML::BeginSeq;
        // Moves the outer loop's own iterator up to the next setting, which is why that loop has
        // no step of its own.
        for (; line != end; ++line) {
            ++number;
            out << YAML::Flow << YAML::BeginMap << YAML::Key << "name" << YAML::Value
                << "unit" + std::to_string(number) << YAML::Key << "slave" << YAML::Value
                << line->slave << YAML::Key << "data-id" << YAML::Value << number
                << YAML::EndMap;
        }
        out << YAML::EndSeq << YAML::EndMap;
    }
    out << YAML::EndSeq << YAML::EndMap;
    return std::string("# The units tundrel-host scan found. Rename them as you like (each name\n"
                       "# unique), give each its settings file, and run it with poll --config.\n") +
           out.c_str() + "\n";
}

void write_site_file(const std::string& path, const std::string& text)
{
    if (path == "-") {
        std::cout << text << std::flush;
        return;
    }
    std::ofstream file(path, std::ios::trunc);
    file << text << std::flush;
    // The text has been flushed by now, so this one test catches a file that could not be opened
    // as well as a write that failed.
    if (!file)
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    say() << "site file written to " << path << "\n";
}

// The unit's side of one probe: the value the line hands over. A probe that
// fails is no device's log line: scan tells what answered, and standard
// output carries only the poll options (or the site file).
class ProbeBus : public SPModbus {
public:
    int process_payload(tab_type, unsigned) override
    {
        // The probe asks for a single register, so its answer is the first entry of the buffer.
        value = register_buffer[0];
        return 1;
    }
    int on_error() override { return 0; }
    // Means something only after a successful exchange; until then it is 0, which is also a value
    // a register can hold.
    std::uint16_t value = 0;
};

// One line on standard error, rewritten in place. Whoever prints something else calls clear()
// first, or the text would be tacked on to the progress line; the destructor does so when the scan
// is left by an exception.
class Progress {
public:
    // Asks about standard error, where the line is drawn, so the progress still shows when
    // standard output goes to a file.
    explicit Progress(std::size_t total) : total_(total), on_terminal_(isatty(STDERR_FILENO) != 0) {}
    ~Progress() { clear(); }

    void trying(const std::string& setting)
    {
        ++done_;
        // Goes back to the first column and erases to the end of the line, so that a shorter text
        // leaves nothing of a longer one behind.
        if (on_terminal_)
            std::cerr << "\r\033[K" << done_ << "/" << total_ << " " << setting << std::flush;
        showing_ = on_terminal_;
    }
    void clear()
    {
        // Writes nothing unless a progress line is on the screen, so it may be called any number
        // of times and leaves redirected output free of control characters.
        if (showing_)
            std::cerr << "\r\033[K" << std::flush;
        showing_ = false;
    }

private:
    std::size_t total_;
    std::size_t done_ = 0;
    bool on_terminal_;
    bool showing_ = false;
};

}  // namespace

int run_scan(int argc, char** argv)
{
    const CommandLine options(argc, argv,
                          {"rtu", "tcp", "bauds", "parities", "data-bits", "stop-bits", "slaves",
                           "timeout-ms", "site-file"},
                          {"all", "help"});
    if (options.has("help")) {
        std::cout << usage << exit_status_usage;
        return 0;
    }
    if (!options.positional().empty())
        throw UsageError("scan takes no argument '" + options.positional()[0] + "'");
    const std::optional<hostrt::Endpoint> named = read_endpoint(options);
    if (!named)
        throw UsageError("scan needs --rtu DEVICE or --tcp [HOST]:PORT");
    const bool serial = std::holds_alternative<hostrt::SerialLine>(*named);
    // Refused rather than ignored, since over TCP they would have no effect on the scan.
    if (!serial && (options.has("bauds") || options.has("parities")))
        throw UsageError("--bauds and --parities are for a serial line: they need --rtu");

    std::vector<hostrt::Endpoint> settings;
    // Tries every parity at one speed before the next speed, and takes device, data bits and stop
    // bits from the endpoint given. Three speeds and three parities make nine settings; a TCP
    // address makes just one.
    if (serial)
        for (const int baud : read_bauds(options))
            for (const char parity : read_parities(options)) {
                hostrt::SerialLine line = std::get<hostrt::SerialLine>(*named);
                line.baud = baud;
                line.parity = parity;
                settings.push_back(line);
            }
    else
        settings.push_back(*named);
    const std::vector<int> slaves = slave_list(options.get("slaves", "1-247"), "slaves");
    const bool all = options.has("all");

    const StopSignal stop;
    // The largest number of settings tried: 9 line settings and 247 addresses make 2223. The
    // repeated read after an echo is found is not counted.
    Progress progress(settings.size() * slaves.size());
    std::vector<Found> found;
    // An adapter that hands back what it sends does so at every setting:
    // once heard, each line after is set to echo.
    bool echo = false;
    for (hostrt::Endpoint setting : settings) {
        const auto timeout = answer_time(options, setting);
        // Points into the loop's own copy of the setting, so a change made through it reaches the
        // entries in found but not the settings list. It is null over TCP, and hides the outer
        // flag of the same name.
        auto* serial = std::get_if<hostrt::SerialLine>(&setting);
        if (serial != nullptr)
            serial->echo = echo;
        // Made once per setting, after the echo flag has been put in; within the setting only the
        // address changes.
        hostrt::ModbusLine line(setting, slaves.front(), timeout);
        for (const int slave : slaves) {
            if (stop.requested())
                break;
            const std::string where = hostrt::endpoint_text(setting) + " slave " + std::to_string(slave);
            progress.trying(where);
            line.address(slave, timeout);
            // A new bus for each probe, so that no value is left over from the address before.
            ProbeBus bus;
            bus.modbus_read_registers(probe_register, 1);
            hostrt::ModbusLine::Exchange done = line.execute(bus);
            // Happens at most once per scan. The flag goes to three places: echo for the settings
            // to come, serial->echo for what is recorded and printed, and line.echo for the line
            // already open. The same address is then asked again, because the first exchange took
            // place before the line was told of the echo.
            if (done.echoed && serial != nullptr && !echo) {
                progress.clear();
                say() << hostrt::endpoint_text(setting) << " hands back what it sends: echo: true\n";
                echo = serial->echo = true;
                line.echo(true);
                bus.modbus_read_registers(probe_register, 1);
                done = line.execute(bus);
            }
            // A value counts as an answer, and so does a refusal such as an illegal address, since
            // a unit must be there to send it. Silence, a garbled frame or a gateway reporting
            // nobody behind it moves on to the next address.
            if (!done.ok() && (!is_exception_answer(done.error) || is_gateway_miss(done.error)))
                continue;
            progress.clear();
            say() << "answer at " << where << ": holding register " << probe_register << " "
                  << (done.ok() ? "= " + std::to_string(bus.value) : done.what()) << "\n";
            found.push_back({setting, slave});
            if (!all)
                break;
        }
        // The break above leaves only the loop over addresses; this one ends the scan. With --all
        // only a stop request does.
        if (stop.requested() || (!all && !found.empty()))
            break;
    }
    progress.clear();
    // Comes before the results are looked at: a stopped scan prints no poll options and writes no
    // site file, although the answers heard so far have been told.
    if (stop.requested()) {
        say() << "stopped\n";
        return stop.exit_status();
    }
    if (found.empty()) {
        say() << "no answer at any of " << settings.size() * slaves.size() << " settings\n";
        return 1;
    }
    // When the site file itself goes to standard output, the poll lines are held back, so that the
    // output can be used as the file.
    if (options.get("site-file") != "-")
        for (const Found& unit : found)
            std::cout << "poll " << poll_options(unit.setting, unit.slave) << "\n";
    if (options.has("site-file"))
        write_site_file(options.get("site-file"), site_file(found));
    return 0;
}
