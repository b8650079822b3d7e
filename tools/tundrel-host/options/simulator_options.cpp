#include "options/simulator_options.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>

const std::set<std::string> simulator_option_names = {"scenario",  "seed",    "drop",
                                                      "exception", "corrupt", "delay"};

const char unit_usage[] =
    "  --scenario FILE        timed changes of the unit's values (YAML, below)\n"
    "  --seed N               seed of the drift and of rate: picks (default 1)\n"
    "  --drop PICKS           leave the picked requests unanswered\n"
    "  --exception CODE:PICKS answer them with exception CODE (1 to 255)\n"
    "  --corrupt PICKS        spoil their answers (TCP: transaction id, RTU: CRC)\n"
    "  --delay MS:PICKS       answer them MS milliseconds late\n"
    "PICKS chooses requests, counted from 1 as they arrive; '+' joins several:\n"
    "  every:N                every Nth request\n"
    "  rate:P                 each request with chance P (above 0, at most 1)\n"
    "  requests:N,N,...       these requests\n"
    "  function:F[@ADDRESS]   requests of function code F [for ADDRESS only]\n"
    "A request that several options pick gets the first of drop, exception,\n"
    "corrupt, delay. Example: --drop requests:3 --delay 800:function:4@95\n"
    "Scenario: a YAML list of {at: SECONDS, TABLE: ADDRESS, value: V}, TABLE one of\n"
    "coil, discrete_input, holding_register, input_register; each action runs at its\n"
    "time since the start, and a value it sets no longer drifts. For example:\n"
    "  - {at: 2.5, discrete_input: 1, value: 1}   # fire alarm from 2.5 s on\n"
    "  - {at: 10, input_register: 7, value: 300}  # return air 30.0 from 10 s on\n";

namespace {

constexpr long long max_function_code = 127;  // codes above are exception answers
constexpr long long max_address = 65535;
constexpr long long max_exception_code = 255;
constexpr long long max_delay_ms = 60000;
constexpr long long largest_number = std::numeric_limits<std::uint32_t>::max();

// Problems are thrown as std::invalid_argument and given their option's name
// by the caller.
long long whole_number(const std::string& text, const std::string& what, long long low,
                       long long high)
{
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < low || value > high)
        throw std::invalid_argument(what + " wants a whole number from " + std::to_string(low) +
                                    " to " + std::to_string(high) + ", not '" + text + "'");
    return value;
}

double chance(const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(value > 0 && value <= 1))
        throw std::invalid_argument("rate wants a chance above 0 and at most 1, not '" + text +
                                    "'");
    return value;
}

void add_requests(const std::string& list, sim::Fault& fault)
{
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = list.find(',', from);
        fault.requests.push_back(static_cast<unsigned>(
            whole_number(list.substr(from, comma - from), "requests", 1, largest_number)));
        if (comma == std::string::npos)
            return;
        from = comma + 1;
    }
}

void add_target(const std::string& target, sim::Fault& fault)
{
    const std::size_t at = target.find('@');
    fault.function =
        static_cast<int>(whole_number(target.substr(0, at), "function", 1, max_function_code));
    if (at != std::string::npos)
        fault.address =
            static_cast<int>(whole_number(target.substr(at + 1), "@ADDRESS", 0, max_address));
}

// One selector of PICKS: "every:3".
void add_selector(const std::string& selector, sim::Fault& fault)
{
    const std::size_t colon = selector.find(':');
    if (colon == std::string::npos)
        throw std::invalid_argument("'" + selector + "' is not NAME:VALUE");
    const std::string name = selector.substr(0, colon);
    const std::string value = selector.substr(colon + 1);
    if (name == "every")
        fault.every = static_cast<unsigned>(whole_number(value, "every", 1, largest_number));
    else if (name == "rate")
        fault.probability = chance(value);
    else if (name == "requests")
        add_requests(value, fault);
    else if (name == "function")
        add_target(value, fault);
    else
        throw std::invalid_argument("'" + name + "' picks nothing (every, rate, requests, function)");
}

void add_selectors(const std::string& picks, sim::Fault& fault)
{
    std::size_t from = 0;
    for (;;) {
        const std::size_t plus = picks.find('+', from);
        add_selector(picks.substr(from, plus - from), fault);
        if (plus == std::string::npos)
            return;
        from = plus + 1;
    }
}

struct FaultOption {
    const char* name;
    sim::Fault::Kind kind;
};

// In the order they win when several pick the same request.
constexpr FaultOption fault_options[] = {
    {"drop", sim::Fault::Kind::drop},
    {"exception", sim::Fault::Kind::exception},
    {"corrupt", sim::Fault::Kind::corrupt},
    {"delay", sim::Fault::Kind::delay},
};

// The part before the first ':' of "CODE:PICKS" and "MS:PICKS", and the PICKS.
std::string take_parameter(std::string& text)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        throw std::invalid_argument("'" + text + "' lacks its PICKS");
    const std::string parameter = text.substr(0, colon);
    text.erase(0, colon + 1);
    return parameter;
}

sim::Fault fault_of(sim::Fault::Kind kind, std::string picks)
{
    sim::Fault fault;
    fault.kind = kind;
    if (kind == sim::Fault::Kind::exception)
        fault.exception_code = static_cast<std::uint8_t>(
            whole_number(take_parameter(picks), "CODE", 1, max_exception_code));
    if (kind == sim::Fault::Kind::delay)
        fault.delay = std::chrono::milliseconds(
            whole_number(take_parameter(picks), "MS", 0, max_delay_ms));
    add_selectors(picks, fault);
    return fault;
}

}  // namespace

sim::Options read_simulator_options(const Options& options)
{
    sim::Options unit;
    for (const FaultOption& option : fault_options) {
        if (!options.has(option.name))
            continue;
        const std::string picks = options.get(option.name);
        try {
            unit.faults.faults.push_back(fault_of(option.kind, picks));
        } catch (const std::invalid_argument& problem) {
            throw UsageError(std::string("--") + option.name + " " + picks + ": " + problem.what());
        }
    }
    if (options.has("seed")) {
        try {
            unit.seed = static_cast<std::uint32_t>(
                whole_number(options.get("seed"), "--seed", 0, largest_number));
        } catch (const std::invalid_argument& problem) {
            throw UsageError(problem.what());
        }
        unit.faults.seed = unit.seed;
    }
    if (options.has("scenario"))
        unit.scenario = sim::Scenario::load(options.get("scenario"));
    return unit;
}

bool has_simulator_options(const Options& options)
{
    for (const std::string& name : simulator_option_names)
        if (options.has(name))
            return true;
    return false;
}
