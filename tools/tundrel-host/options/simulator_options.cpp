/*
 * Builds the simulated units' settings from the command line: which requests each unit mishandles
 * and how, its scenario and its seed. read_simulator_options first parses what applies to all
 * units, then creates one unit per address, then adds the --slave-fault and --slave-scenario
 * choices, and appends the shared misbehaviours last. A misbehaviour's text is taken apart from
 * the outside in: addresses, kind, parameter, then the selectors joined by '+'. The parsers throw
 * std::invalid_argument without knowing which option they serve, and named puts the option in
 * front. Option names and help come from sim::misbehaviour_kinds, the table the parser also walks.
 */
#include "options/simulator_options.h"

#include "options/line_options.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <map>
#include <stdexcept>

// Each kind's name is itself an option, so a row added to the table is accepted, listed in the
// help and parsed without a change here.
const std::set<std::string> simulator_option_names = [] {
    std::set<std::string> names = {"scenario", "seed"};
    for (const sim::MisbehaviourKind& kind : sim::misbehaviour_kinds)
        names.insert(kind.name);
    return names;
}();

const std::set<std::string> slave_option_names = {"slave-fault", "slave-scenario"};

namespace {

// "--delay MS:PICKS", as the options and their help write it.
std::string misbehaviour_usage(const sim::MisbehaviourKind& kind)
{
    return std::string(kind.name) + " " +
           (kind.parameter ? std::string(kind.parameter) + ":" : "") + "PICKS";
}

// Fills up to width, but leaves at least one blank after a longer text, so that an option wider
// than its column does not run into its help.
std::string padded(std::string text, std::size_t width)
{
    text.resize(std::max(width, text.size() + 1), ' ');
    return text;
}

}  // namespace

// The text is put together on the first call and kept; callers get a reference to that one string,
// which lives until the program ends.
const std::string& simulator_usage()
{
    static const std::string usage = [] {
        std::string text =
            "  --scenario FILE        timed changes of the unit's values (YAML, below)\n"
            "  --seed N               seed of the drift and of rate: picks (default " +
            std::to_string(default_simulator_seed) + ")\n";
        std::string order;
        for (const sim::MisbehaviourKind& kind : sim::misbehaviour_kinds) {
            // 25 is the column at which the fixed lines above and below start their descriptions.
            text += padded("  --" + misbehaviour_usage(kind), 25) + kind.help;
            if (kind.parameter)
                text += " (" + std::to_string(kind.low) + " to " + std::to_string(kind.high) + ")";
            text += "\n";
            // Collects the names in table order for the sentence on which kind applies first.
            // read_simulator_options adds the shared misbehaviours in the same order, whatever
            // their order on the command line.
            order += (order.empty() ? "" : ", ") + std::string(kind.name);
        }
        return text +
               "PICKS chooses requests, counted from 1 as they arrive; '+' joins several:\n"
               "  every:N                every Nth request\n"
               "  rate:P                 each request with chance P (above 0, at most 1)\n"
               "  requests:N,N,...       these requests\n"
               "  function:F[@ADDRESS]   requests of function code F [for ADDRESS only]\n"
               "  during:FROM-[UNTIL]    those arriving from FROM seconds after the start\n"
               "                         [until UNTIL]; --drop during:10-30 is 20 s silent\n"
               "When several pick a request, the first of " + order + " applies.\n"
               "Example: --drop requests:3 --delay 800:function:4@95\n"
               "Scenario: a YAML list of {at: SECONDS, TABLE: ADDRESS, value: V}, TABLE one of\n"
               "coil, discrete_input, holding_register, input_register; each action runs at its\n"
               "time since the start, and a value it sets no longer drifts. For example:\n"
               "  - {at: 2.5, discrete_input: 1, value: 1}   # fire alarm from 2.5 s on\n"
               "  - {at: 10, input_register: 7, value: 300}  # return air 30.0 from 10 s on\n";
    }();
    return usage;
}

const std::string& slave_usage()
{
    static const std::string usage =
        "  --slave-fault SLAVES:KIND:[PARAMETER:]PICKS\n"
        "                         the units at SLAVES (e.g. 3 or 2,5-7) misbehave so,\n"
        "                         before what all units do; KIND is one of the\n"
        "                         misbehaviour options below:\n"
        "                         --slave-fault 3:drop:every:1 (dead),\n"
        "                         --slave-fault 4:delay:900:during:10-40 (slow a while)\n"
        "  --slave-scenario SLAVES:FILE\n"
        "                         their scenario instead of --scenario's\n"
        "Both may be given more than once.\n";
    return usage;
}

namespace {

constexpr long long max_function_code = 127;  // codes above are exception answers
constexpr long long max_address = 65535;
// Kept as long long for the range checks; a number that passes also fits the 32-bit fields it is
// cast to.
constexpr long long largest_number = std::numeric_limits<std::uint32_t>::max();

// Problems are thrown as std::invalid_argument and given their option's name
// by the caller.
long long whole_number(const std::string& text, const std::string& what, long long low,
                       long long high)
{
    // strtoll sets errno on overflow but does not clear it on success, so an old error would make
    // a good number fail if it were not reset first. A text without digits leaves end at its
    // start, which *end catches unless the text is empty. Leading blanks are accepted, as strtoll
    // skips them.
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
    // Written as a negated range so that "nan", which strtod accepts, is refused: each comparison
    // with it is false. 0 is refused as well, 1 is allowed.
    if (text.empty() || *end != '\0' || !(value > 0 && value <= 1))
        throw std::invalid_argument("rate wants a chance above 0 and at most 1, not '" + text +
                                    "'");
    return value;
}

// Appends, so "requests:1,2+requests:5" ends up with 1, 2 and 5, in the order written. An empty
// item, as in "3,,5", is refused by whole_number.
void add_requests(const std::string& list, sim::Misbehaviour& misbehaviour)
{
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = list.find(',', from);
        misbehaviour.requests.push_back(static_cast<unsigned>(
            whole_number(list.substr(from, comma - from), "requests", 1, largest_number)));
        if (comma == std::string::npos)
            return;
        from = comma + 1;
    }
}

// "4@95" sets function 4 and address 95. Without '@' the substr takes the whole text, and the
// address is left as it was.
void add_target(const std::string& target, sim::Misbehaviour& misbehaviour)
{
    const std::size_t at = target.find('@');
    misbehaviour.function =
        static_cast<int>(whole_number(target.substr(0, at), "function", 1, max_function_code));
    if (at != std::string::npos)
        misbehaviour.address =
            static_cast<int>(whole_number(target.substr(at + 1), "@ADDRESS", 0, max_address));
}

double seconds(const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Infinity has to be excluded by itself, since it passes value >= 0; strtod gives it for "inf"
    // and for numbers too large, such as "1e999". The negated comparison refuses NaN.
    if (text.empty() || *end != '\0' || !(value >= 0) || !std::isfinite(value))
        throw std::invalid_argument("during wants seconds of 0 or more, not '" + text + "'");
    return value;
}

// "10-30" or "10-".
void add_time(const std::string& span, sim::Misbehaviour& misbehaviour)
{
    // The first '-' separates the two times, so neither can be negative: "-5-10" has an empty FROM
    // and is refused. An exponent such as "1e-3" cannot be written for FROM either, because it is
    // split at its minus.
    const std::size_t dash = span.find('-');
    if (dash == std::string::npos)
        throw std::invalid_argument("during wants FROM-[UNTIL], not '" + span + "'");
    misbehaviour.from_s = seconds(span.substr(0, dash));
    // For "10-" nothing is assigned and until_s keeps the value it had. The test below still runs,
    // so that value has to be greater than FROM for an open end to be accepted. "10-10" is refused
    // as an empty span.
    if (dash + 1 < span.size())
        misbehaviour.until_s = seconds(span.substr(dash + 1));
    if (misbehaviour.until_s <= misbehaviour.from_s)
        throw std::invalid_argument("during's UNTIL must come after its FROM, not '" + span + "'");
}

// One selector of PICKS: "every:3".
void add_selector(const std::string& selector, sim::Misbehaviour& misbehaviour)
{
    // Only the first ':' separates name and value. Each selector fills its own fields of the
    // misbehaviour, so different ones can be joined; giving every: twice keeps the later number.
    const std::size_t colon = selector.find(':');
    if (colon == std::string::npos)
        throw std::invalid_argument("'" + selector + "' is not NAME:VALUE");
    const std::string name = selector.substr(0, colon);
    const std::string value = selector.substr(colon + 1);
    if (name == "every")
        misbehaviour.every = static_cast<unsigned>(whole_number(value, "every", 1, largest_number));
    else if (name == "rate")
        misbehaviour.probability = chance(value);
    else if (name == "requests")
        add_requests(value, misbehaviour);
    else if (name == "function")
        add_target(value, misbehaviour);
    else if (name == "during")
        add_time(value, misbehaviour);
    else
        throw std::invalid_argument("'" + name +
                                    "' picks nothing (every, rate, requests, function, during)");
}

// Cuts at each '+' before anything else is looked at, so "every:3+function:4@95" becomes two
// selectors that fill the same misbehaviour. A '+' at either end makes an empty selector, which
// add_selector refuses.
void add_selectors(const std::string& picks, sim::Misbehaviour& misbehaviour)
{
    std::size_t from = 0;
    for (;;) {
        const std::size_t plus = picks.find('+', from);
        add_selector(picks.substr(from, plus - from), misbehaviour);
        if (plus == std::string::npos)
            return;
        from = plus + 1;
    }
}

// The part before the first ':' of "CODE:PICKS" and "MS:PICKS", and the PICKS.
std::string take_parameter(std::string& text)
{
    // Changes the caller's text: "800:function:4@95" returns "800" and leaves "function:4@95"
    // behind.
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        throw std::invalid_argument("'" + text + "' lacks its PICKS");
    const std::string parameter = text.substr(0, colon);
    text.erase(0, colon + 1);
    return parameter;
}

// Takes picks by value because take_parameter cuts the front off it. The parameter has to be
// removed before add_selectors runs, or "800" would be read as the name of a selector.
sim::Misbehaviour misbehaviour_of(const sim::MisbehaviourKind& kind, std::string picks)
{
    sim::Misbehaviour misbehaviour;
    misbehaviour.kind = kind.kind;
    if (kind.parameter)
        misbehaviour.parameter = static_cast<unsigned>(
            whole_number(take_parameter(picks), kind.parameter, kind.low, kind.high));
    add_selectors(picks, misbehaviour);
    return misbehaviour;
}

// "3:drop:every:1" of --slave-fault: the addresses and their misbehaviour.
std::pair<std::vector<int>, sim::Misbehaviour> slave_misbehaviour(const std::string& text)
{
    // Traced for "4:delay:900:during:10-40": the addresses are "4", rest is
    // "delay:900:during:10-40", the name is "delay", and misbehaviour_of gets "900:during:10-40",
    // from which it takes the parameter itself.
    const std::size_t at = text.find(':');
    if (at == std::string::npos)
        throw std::invalid_argument("wants SLAVES:KIND:[PARAMETER:]PICKS");
    std::string rest = text.substr(at + 1);
    const std::vector<int> slaves = slave_list(text.substr(0, at), "slave-fault");
    const std::size_t colon = rest.find(':');
    // Without a second ':' the name is all of rest. The missing PICKS are reported only once the
    // name has matched, so that a misspelt kind is answered with the list of kinds instead.
    const std::string name = rest.substr(0, colon);
    std::string kinds;
    for (const sim::MisbehaviourKind& kind : sim::misbehaviour_kinds) {
        if (name == kind.name) {
            if (colon == std::string::npos)
                throw std::invalid_argument("'" + name + "' lacks its PICKS");
            return {slaves, misbehaviour_of(kind, rest.substr(colon + 1))};
        }
        // By the time the loop ends without a match this holds all the names, for the message
        // below.
        kinds += (kinds.empty() ? "" : ", ") + std::string(kind.name);
    }
    throw std::invalid_argument("'" + name + "' is no misbehaviour (" + kinds + ")");
}

// "3,5:FILE" of --slave-scenario.
std::pair<std::vector<int>, std::string> slave_scenario(const std::string& text)
{
    // Splits at the first ':' only, so the file name may contain colons itself.
    const std::size_t at = text.find(':');
    if (at == std::string::npos)
        throw std::invalid_argument("wants SLAVES:FILE");
    return {slave_list(text.substr(0, at), "slave-scenario"), text.substr(at + 1)};
}

// What read gives; its problem as a UsageError that names the option as given.
template <typename Read>
auto named(const std::string& option, const Read& read)
{
    // Catches only std::invalid_argument. "--delay 800" thus ends as "--delay 800: '800' lacks its
    // PICKS".
    try {
        return read();
    } catch (const std::invalid_argument& problem) {
        throw UsageError(option + ": " + problem.what());
    }
}

// The unit at `slave` of these units, or a UsageError for an address not served.
sim::UnitOptions& unit_at(sim::Options& simulated, int slave, const std::string& option)
{
    // Returns a reference into simulated.units, good only while no unit is added. The caller
    // creates all units before its first call. The option text is there just for the message.
    for (sim::UnitOptions& unit : simulated.units)
        if (unit.slave == slave)
            return unit;
    throw UsageError(option + ": no simulated unit at address " + std::to_string(slave));
}

}  // namespace

// Nothing is handed out until all options have been read: an exception on the way discards the
// half-filled result.
sim::Options read_simulator_options(const CommandLine& options, const std::vector<int>& slaves)
{
    std::vector<sim::Misbehaviour> shared;
    for (const sim::MisbehaviourKind& kind : sim::misbehaviour_kinds) {
        if (!options.has(kind.name))
            continue;
        const std::string picks = options.get(kind.name);
        // The lambda delays the parsing until named runs it inside its try block; called directly
        // as an argument, it would throw before named was entered.
        shared.push_back(named(std::string("--") + kind.name + " " + picks,
                               [&] { return misbehaviour_of(kind, picks); }));
    }
    auto seed = static_cast<std::uint32_t>(default_simulator_seed);
    if (options.has("seed")) {
        // Does not go through named, because "--seed" is passed as the number's description and
        // the message already starts with it.
        try {
            seed = static_cast<std::uint32_t>(
                whole_number(options.get("seed"), "--seed", 0, largest_number));
        } catch (const std::invalid_argument& problem) {
            throw UsageError(problem.what());
        }
    }
    // Loaded once, before the units, and copied into each of them below.
    const sim::Scenario scenario =
        options.has("scenario") ? sim::Scenario::load(options.get("scenario")) : sim::Scenario();

    sim::Options simulated;
    // Drops whatever units a new sim::Options holds, so that the result has exactly the addresses
    // asked for.
    simulated.units.clear();
    for (const int slave : slaves) {
        sim::UnitOptions unit;
        unit.slave = slave;
        // Each unit has its own seed, counted up from the given one by its place in the list: with
        // seed 1 and slaves 3 and 7, unit 3 gets 1 and unit 7 gets 2. The same options in the same
        // order therefore give the same seeds again. Past 4294967295 the sum wraps round to 0,
        // which is well defined for unsigned numbers.
        unit.seed = seed + static_cast<std::uint32_t>(simulated.units.size());
        unit.misbehaviour.seed = unit.seed;
        unit.scenario = scenario;
        simulated.units.push_back(std::move(unit));
    }
    for (const std::string& text : options.all("slave-fault")) {
        // Carries the option's full text, since it may be given several times and the message must
        // show which one is wrong.
        const std::string option = "--slave-fault " + text;
        const auto given = named(option, [&] { return slave_misbehaviour(text); });
        // Faults add up: a second --slave-fault for the same address goes behind the first one. A
        // single address that is not served ends the whole call with a UsageError.
        for (const int slave : given.first)
            unit_at(simulated, slave, option).misbehaviour.misbehaviours.push_back(given.second);
    }
    // Scenarios already read, by file name as written, so a file named in several options is
    // loaded once. The unit's scenario is replaced, not added to: if an address is named twice,
    // the later option counts.
    std::map<std::string, sim::Scenario> loaded;
    for (const std::string& text : options.all("slave-scenario")) {
        const std::string option = "--slave-scenario " + text;
        const auto given = named(option, [&] { return slave_scenario(text); });
        if (loaded.count(given.second) == 0)
            loaded.emplace(given.second, sim::Scenario::load(given.second));
        for (const int slave : given.first)
            unit_at(simulated, slave, option).scenario = loaded.at(given.second);
    }
    // Must come after the --slave-fault loop: the shared misbehaviours go behind the unit's own,
    // which gives the order slave_usage promises. With "--drop requests:3 --slave-fault
    // 3:delay:900:every:2", unit 3 holds delay then drop, and the other units just drop.
    for (sim::UnitOptions& unit : simulated.units) {
        std::vector<sim::Misbehaviour>& own = unit.misbehaviour.misbehaviours;
        own.insert(own.end(), shared.begin(), shared.end());
    }
    return simulated;
}

// Looks at the options that apply to all units; those in slave_option_names do not count here.
bool has_simulator_options(const CommandLine& options)
{
    for (const std::string& name : simulator_option_names)
        if (options.has(name))
            return true;
    return false;
}
