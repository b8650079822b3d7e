#pragma once
// Command-line options of the form --name VALUE, --flag and positional words.

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class CommandLine {
public:
    // Parses argv; with_value names the options that take a value, flags the
    // ones that do not. Throws UsageError for anything else.
    CommandLine(int argc, char** argv, const std::set<std::string>& with_value,
            const std::set<std::string>& flags = {});

    // An option given more than once keeps every value: get() gives the
    // last, all() every one in order.
    // Takes these values for the options the command line left out.
    void add_defaults(const std::map<std::string, std::string>& defaults);

    bool has(const std::string& name) const { return values_.count(name) != 0; }
    std::string get(const std::string& name, const std::string& fallback = {}) const;
    std::vector<std::string> all(const std::string& name) const;
    long long number(const std::string& name, long long fallback) const;
    double real(const std::string& name, double fallback) const;
    const std::vector<std::string>& positional() const { return positional_; }

private:
    std::map<std::string, std::vector<std::string>> values_;
    std::vector<std::string> positional_;
};
