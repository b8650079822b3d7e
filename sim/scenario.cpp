/*
 * Turns YAML text into a time-ordered list of actions and plays it into a UnitState. load reads a
 * file of limited size and hands it to parse, which has action_of check each entry, so that
 * run_due meets only actions that passed. Errors in the input end the reading with a message; no
 * partial scenario is returned. Playing needs just next_, the index of the first action that has
 * not run.
 */
#include "sim/scenario.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <type_traits>

namespace sim {

namespace {

// Replaces the YAML library's exception with one that names the action and key; the wording
// follows the type asked for.
template <typename Number>
Number number_of(const YAML::Node& node, const std::string& where, const std::string& key)
{
    try {
        return node.as<Number>();
    } catch (const YAML::Exception&) {
        throw std::runtime_error(where + ": \"" + key + "\" is not a " +
                                 (std::is_integral<Number>::value ? "whole number" : "number"));
    }
}

// Keys may come in any order, so the loop only collects them and the checks on missing or unfit
// values follow it.
ScenarioAction action_of(const YAML::Node& node, const std::string& where)
{
    if (!node.IsMap())
        throw std::runtime_error(where + ": is not a mapping");
    std::optional<double> at;
    std::optional<Table> table;
    long long address = 0;
    std::optional<long long> value;
    for (const auto& entry : node) {
        const std::string key = entry.first.as<std::string>();
        if (key == "at") {
            at = number_of<double>(entry.second, where, key);
        } else if (key == "value") {
            // Read as long long so that 70000 or -1 gets as far as the range check and its clearer
            // message.
            value = number_of<long long>(entry.second, where, key);
        } else if (const std::optional<Table> named = table_named(key)) {
            if (table)
                throw std::runtime_error(where + ": names more than one address");
            table = named;
            address = number_of<long long>(entry.second, where, key);
        } else {
            throw std::runtime_error(where + ": unknown key \"" + key + "\"");
        }
    }
    if (!at)
        throw std::runtime_error(where + ": has no \"at\"");
    // Written as a negation so that NaN, which fails every comparison, is refused too; infinity
    // needs the second test.
    if (!(*at >= 0) || !std::isfinite(*at))
        throw std::runtime_error(where + ": \"at\" must be 0 or more seconds");
    if (!table)
        throw std::runtime_error(
            where + ": names no coil, discrete_input, holding_register or input_register");
    if (!value)
        throw std::runtime_error(where + ": has no \"value\"");
    // The range is checked before the cast: 4294967303 would become 7 as a 32-bit unsigned and
    // pass for a valid address.
    if (address < 0 || address > UINT16_MAX || !in_map(*table, static_cast<unsigned>(address)))
        throw std::runtime_error(where + ": " + table_name(*table) + " " + std::to_string(address) +
                                 " is outside the unit's map");
    const bool bit = *table == Table::coil || *table == Table::discrete_input;
    if (bit && *value != 0 && *value != 1)
        throw std::runtime_error(where + ": a bit's value must be 0 or 1");
    if (*value < 0 || *value > UINT16_MAX)
        throw std::runtime_error(where + ": a register's value must be 0 to 65535");
    return {*at, *table, static_cast<unsigned>(address), static_cast<std::uint16_t>(*value)};
}

}  // namespace

Scenario::Scenario(std::vector<ScenarioAction> actions) : actions_(std::move(actions))
{
    // A stable sort keeps file order among equal times, so the later of two actions on one address
    // wins.
    std::stable_sort(actions_.begin(), actions_.end(),
                     [](const ScenarioAction& a, const ScenarioAction& b) { return a.at < b.at; });
}

Scenario Scenario::load(const std::string& path)
{
    // A scenario is a few lines: a file far larger, or a device that never
    // ends, is refused before it takes the memory.
    constexpr std::size_t limit = std::size_t{1} << 20;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error(path + ": cannot be read");
    // One byte more than the limit is enough to tell a file that is too long from one that just
    // fits.
    std::string text(limit + 1, '\0');
    file.read(&text[0], static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets the stream's fail and end flags, which is the normal
    // case here; only bad means a read error.
    if (file.bad())
        throw std::runtime_error(path + ": cannot be read");
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > limit)
        throw std::runtime_error(path + ": more than " + std::to_string(limit) + " bytes");
    return parse(text, path);
}

Scenario Scenario::parse(const std::string& yaml, const std::string& source)
{
    YAML::Node root;
    try {
        root = YAML::Load(yaml);
    } catch (const YAML::DeepRecursion& error) {
        // The reader's own words for it are "bad file", at a line past the end.
        throw std::runtime_error(source + ": nested more than " + std::to_string(error.depth() - 1) +
                                 " levels deep");
    } catch (const YAML::Exception& error) {
        throw std::runtime_error(source + ": " + error.what());
    }
    // An empty document is a scenario without actions, not an error.
    if (root.IsNull())
        return Scenario();
    if (!root.IsSequence())
        throw std::runtime_error(source + ": is not a list of actions");
    std::vector<ScenarioAction> actions;
    for (std::size_t i = 0; i < root.size(); ++i)
        actions.push_back(action_of(root[i], source + ": action " + std::to_string(i + 1)));
    return Scenario(std::move(actions));
}

// With actions at 0, 5 and 10, a call at 5 runs the first two and returns 10. next_ never goes
// back, so each action runs once, even if a later call gives a smaller time.
std::optional<double> Scenario::run_due(double elapsed, UnitState& state)
{
    for (; next_ < actions_.size() && actions_[next_].at <= elapsed; ++next_)
        state.set(actions_[next_].table, actions_[next_].address, actions_[next_].value);
    if (next_ == actions_.size())
        return std::nullopt;
    return actions_[next_].at;
}

}  // namespace sim
