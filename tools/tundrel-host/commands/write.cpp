// tundrel-host write: writes holding registers on a unit through the plug-in,
// as the host does on an operator's command, and tells whether the unit
// confirmed the write.

#include "bus/line_driver.h"
#include "commands/commands.h"
#include "bus/write_registers.h"
#include "hosting/session.h"
#include "hosting/stop_signal.h"
#include "options/line_options.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace {

const std::string usage = std::string(
    "usage: tundrel-host write LINE [options] REGISTER VALUE...\n"
    "Writes VALUE to holding register REGISTER, further VALUEs to the registers\n"
    "after it, through the plug-in's control codes 206 (one value) or 210\n"
    "(several), and reads back whether the unit confirmed. Exit status 0 only\n"
    "when it did. REGISTER and VALUE are 0 to 65535; at most 123 values.\n"
    "\n"
    "LINE:\n") + line_usage() + "\n"
    "options:\n"
    "  --out FILE             NDJSON: each call of the plug-in into the host\n"
    "  --settings FILE, --dir DIR, --data-id N, --plugin PATH: as for poll\n";

// The upper limit both for a value and for a register number, as each is a 16-bit word.
constexpr long long max_word = 65535;

std::uint16_t word(const std::string& text, const char* what)
{
    char* end = nullptr;
    // strtoll sets errno on overflow but does not reset it on success, so an error left from
    // earlier would make a good number look bad.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    // Empty text needs its own test, because strtoll then stops at the closing null just as it
    // does after a good number. "12x" fails on the character left over, 65536 on the range.
    if (text.empty() || *end != '\0' || errno != 0 || value < 0 || value > max_word)
        throw UsageError(std::string(what) + " must be a whole number from 0 to 65535, not '" +
                         text + "'");
    return static_cast<std::uint16_t>(value);
}

// Address, then values: the body of codes 206 and 210, in host byte order.
std::vector<std::uint16_t> write_body(const std::vector<std::string>& words)
{
    if (words.size() < 2)
        throw UsageError("write needs a REGISTER and at least one VALUE");
    const std::size_t count = words.size() - 1;
    // The count leaves out the first word, which is the register.
    if (count > static_cast<std::size_t>(SPModbus::max_write_registers))
        throw UsageError("one write takes at most " +
                         std::to_string(SPModbus::max_write_registers) + " values, not " +
                         std::to_string(count));
    std::vector<std::uint16_t> body = {word(words[0], "REGISTER")};
    for (std::size_t i = 1; i < words.size(); ++i)
        body.push_back(word(words[i], "VALUE"));
    // The last register written is the first plus count - 1: six values from 65530 end at 65535
    // and pass, seven would reach 65536. The sum is done in std::size_t, so it cannot wrap at 16
    // bits and slip through.
    if (body[0] + count - 1 > static_cast<std::size_t>(max_word))
        throw UsageError(std::to_string(count) + " values from register " +
                         std::to_string(body[0]) + " run past register 65535");
    return body;
}

}  // namespace

int run_write(int argc, char** argv)
{
    // The command needs a line to write on and a session with the plug-in, so it takes the options
    // of both.
    std::set<std::string> names = session_options;
    names.insert(line_options.begin(), line_options.end());
    std::set<std::string> flags = line_flags;
    flags.insert("help");
    const CommandLine options(argc, argv, names, flags);
    if (options.has("help")) {
        std::cout << usage << exit_status_usage;
        return 0;
    }
    const LineChoice line = read_line(options);
    // Unlike poll, no built-in unit: a forgotten option must not look like a
    // write that the unit confirmed.
    if (!line.endpoint)
        throw UsageError("write needs --rtu DEVICE or --tcp [HOST]:PORT");
    // Checked before the driver and the session are made, so a mistyped number ends the command
    // before anything can reach the unit.
    const std::vector<std::uint16_t> body = write_body(options.positional());
    const int count = static_cast<int>(body.size()) - 1;

    // The driver is given the stop signal, so the signal is declared first. Destruction runs the
    // other way: session, driver, then signal.
    const StopSignal stop;
    LineDriver driver(*line.endpoint, line, stop);
    Session session(options);
    const WriteResult written = write_registers(*session.device(), driver, body);
    // Refers into written, which has to stay alive as long as done is used.
    const vocab::Exchanges& done = written.exchanges;

    // Serves only to word the message below and is not sent. The values are left out of it and
    // listed separately.
    hostrt::Request target{hostrt::Request::write_registers, body[0], count, {}};
    std::string values;
    // Starts at 1 because body[0] is the register: a body of 100, 5, 6 prints "5 6".
    for (int i = 1; i <= count; ++i)
        values += (i > 1 ? " " : "") + std::to_string(body[i]);
    say() << vocab::request_text(target) << " set to " << values << ": " << written.text()
          << (done.failed ? " (" + done.failed->what() + ")" : std::string()) << "\n";
    // A stop request decides the exit status even if the write was confirmed; the message above
    // has already told how the write went.
    if (stop.requested())
        return stop.exit_status();
    return written.confirmed() ? 0 : 1;
}
