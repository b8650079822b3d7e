/*
 * Sorts the words of a command line into named options and positional words, then gives typed
 * access to them. The constructor appends each value to its option's list, add_defaults() fills in
 * names that are still missing, and the getters read the result. number() and real() convert the
 * last value given and throw UsageError rather than accept part of a text.
 */
#include "options/command_line.h"

#include <cerrno>
#include <cstdlib>

CommandLine::CommandLine(int argc, char** argv, const std::set<std::string>& with_value,
                 const std::set<std::string>& flags)
{
    // Starts at 0, so argv must come without the program's name.
    for (int i = 0; i < argc; ++i) {
        const std::string word = argv[i];
        // A bare "--" and words with a single dash, such as "-5", count as positional.
        if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
            const std::string name = word.substr(2);
            if (flags.count(name)) {
                values_[name].push_back("1");
            } else if (with_value.count(name)) {
                if (i + 1 >= argc)
                    throw UsageError("--" + name + " needs a value");
                // The next word is taken whatever it looks like, so a value may itself begin with
                // dashes.
                values_[name].push_back(argv[++i]);
            } else {
                throw UsageError("unknown option " + word);
            }
        } else {
            positional_.push_back(word);
        }
    }
}

void CommandLine::add_defaults(const std::map<std::string, std::string>& defaults)
{
    // insert() leaves a name that is already present alone, so the command line wins over the
    // defaults.
    for (const auto& [name, value] : defaults)
        values_.insert({name, {value}});
}

std::string CommandLine::get(const std::string& name, const std::string& fallback) const
{
    const auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second.back();
}

std::vector<std::string> CommandLine::all(const std::string& name) const
{
    const auto it = values_.find(name);
    return it == values_.end() ? std::vector<std::string>() : it->second;
}

long long CommandLine::number(const std::string& name, long long fallback) const
{
    if (!has(name))
        return fallback;
    const std::string text = get(name);
    char* end = nullptr;
    // strtoll() reports overflow through errno but does not clear it, so an older error would
    // otherwise refuse a good number.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0)
        throw UsageError("--" + name + " wants a whole number, not '" + text + "'");
    return value;
}

double CommandLine::real(const std::string& name, double fallback) const
{
    if (!has(name))
        return fallback;
    const std::string text = get(name);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Written as a negation so that NaN is refused too; "value < 0" would let it through.
    if (text.empty() || *end != '\0' || !(value >= 0))
        throw UsageError("--" + name + " wants a number of 0 or more, not '" + text + "'");
    return value;
}
