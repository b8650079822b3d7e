#include "site/site_file.h"

#include "rule_file_check/name_suggestion.h"
#include "text/bounded_file.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <vector>

const SiteKey site_keys[] = {
    {"line.rtu", "rtu", SiteValue::text},
    {"line.baud", "baud", SiteValue::whole},
    {"line.parity", "parity", SiteValue::text},
    {"line.data-bits", "data-bits", SiteValue::whole},
    {"line.stop-bits", "stop-bits", SiteValue::whole},
    {"line.tcp", "tcp", SiteValue::text},
    {"line.slave", "slave", SiteValue::whole},
    {"line.timeout-ms", "timeout-ms", SiteValue::whole},
    {"interval", "interval", SiteValue::number},
    {"rounds", "rounds", SiteValue::whole},
    {"out", "out", SiteValue::path},
    {"device.plugin", "plugin", SiteValue::path},
    {"device.settings", "settings", SiteValue::path},
    {"device.dir", "dir", SiteValue::path},
    {"device.data-id", "data-id", SiteValue::whole},
    {"history.dir", "history", SiteValue::path},
    {"history.keep", "history-keep", SiteValue::whole},
    {"simulator.scenario", "scenario", SiteValue::path},
    {"simulator.seed", "seed", SiteValue::whole},
    {"simulator.drop", "drop", SiteValue::text},
    {"simulator.exception", "exception", SiteValue::text},
    {"simulator.corrupt", "corrupt", SiteValue::text},
    {"simulator.delay", "delay", SiteValue::text},
    {"http.address", "http", SiteValue::text},
    {"mqtt.url", "mqtt", SiteValue::text},
    {"mqtt.ca", "mqtt-ca", SiteValue::path},
    // User name and password: no command-line option takes them.
    {"mqtt.user", "mqtt-user", SiteValue::text},
    {"mqtt.password", "mqtt-password", SiteValue::text},
    {"mqtt.prefix", "mqtt-prefix", SiteValue::text},
    {"mqtt.discovery", "mqtt-discovery", SiteValue::flag},
    {"mqtt.writes", "mqtt-writes", SiteValue::write_ranges},
    {"mqtt.write-deadline", "mqtt-write-deadline", SiteValue::number},
    {"site.id", "site-id", SiteValue::text},
};
const std::size_t site_key_count = std::size(site_keys);

namespace {

struct ValueKind {
    SiteValue value;
    const char* wanted;
};

const ValueKind value_kinds[] = {
    {SiteValue::text, "a text"},
    {SiteValue::path, "a path"},
    {SiteValue::whole, "a whole number"},
    {SiteValue::number, "a number"},
    {SiteValue::flag, "true or false"},
    {SiteValue::write_ranges, "registers like 8=160-320,13 or {8: {min: 160, max: 320}}"},
};

const char* wanted(SiteValue value)
{
    return std::find_if(std::begin(value_kinds), std::end(value_kinds),
                        [&](const ValueKind& kind) { return kind.value == value; })
        ->wanted;
}

const SiteKey* find_key(const std::string& key)
{
    const SiteKey* end = site_keys + site_key_count;
    const SiteKey* found = std::find_if(site_keys, end, [&](const SiteKey& known) { return key == known.key; });
    return found == end ? nullptr : found;
}

// A section is a key some known key lies inside ("line" for "line.baud").
bool is_section(const std::string& key)
{
    return std::any_of(site_keys, site_keys + site_key_count, [&](const SiteKey& known) {
        return std::string(known.key).compare(0, key.size() + 1, key + ".") == 0;
    });
}

std::string leaf(const std::string& key) { return key.substr(key.rfind('.') + 1); }

// The known keys it most likely meant: the same name in another section
// ("baud" for "line.baud"), else the nearest spelling.
std::string hint(const std::string& key)
{
    std::vector<std::string> names;
    std::vector<std::string> same_leaf;
    for (std::size_t i = 0; i < site_key_count; ++i) {
        names.push_back(site_keys[i].key);
        if (leaf(names.back()) == leaf(key))
            same_leaf.push_back(names.back());
    }
    const std::string meant = did_you_mean(same_leaf.empty() ? NameSuggester(names).suggest(key) : same_leaf);
    return meant.empty() ? meant : "; " + meant;
}

class Reader {
public:
    explicit Reader(std::string path) : path_(std::move(path))
    {
        const std::size_t slash = path_.rfind('/');
        base_ = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
    }

    std::map<std::string, std::string> read()
    {
        std::string text;
        try {
            text = read_bounded(path_, max_site_file_bytes, path_ + ": cannot read the site file: ");
        } catch (const std::runtime_error& e) {
            throw SiteFileError(e.what());
        }
        YAML::Node root;
        try {
            root = YAML::Load(text);
        } catch (const YAML::ParserException& e) {
            throw SiteFileError(at(e.mark) + "not YAML: " + e.msg);
        }
        if (!root.IsNull())
            read_section(root, "");
        return options_;
    }

private:
    std::string at(const YAML::Mark& mark) const
    {
        return path_ + ":" + std::to_string(mark.line + 1) + ": ";
    }

    void read_section(const YAML::Node& section, const std::string& name)
    {
        if (!section.IsMap())
            throw SiteFileError(at(section.Mark()) + (name.empty() ? "the site file" : name) +
                                " wants keys with values");
        for (const auto& entry : section) {
            const std::string key = (name.empty() ? "" : name + ".") + entry.first.Scalar();
            if (const SiteKey* known = find_key(key))
                read_value(*known, entry.second);
            else if (is_section(key))
                read_section(entry.second, key);
            else
                throw SiteFileError(at(entry.first.Mark()) + "unknown key " + key + hint(key));
        }
    }

    void read_value(const SiteKey& key, const YAML::Node& node)
    {
        if (key.value == SiteValue::write_ranges && node.IsMap()) {
            options_[key.option] = ranges_text(key, node);
            return;
        }
        const std::string text = node.IsScalar() ? node.Scalar() : std::string();
        if (!node.IsScalar() || !fits(key.value, text))
            throw SiteFileError(at(node.Mark()) + key.key + " wants " + wanted(key.value) +
                                ", not " + (node.IsScalar() ? "'" + text + "'" : shape(node)));
        if (key.value == SiteValue::flag && text == "false")
            return;
        const bool relative = key.value == SiteValue::path && text[0] != '/';
        options_[key.option] = relative ? base_ + text : text;
    }

    // {8: {min: 160, max: 320}, 13: } as the command line says it: "8=160-320,13".
    std::string ranges_text(const SiteKey& key, const YAML::Node& node) const
    {
        std::string text;
        for (const auto& entry : node) {
            const YAML::Node& range = entry.second;
            const bool bounded = range.IsMap() && range.size() == 2 && range["min"].IsScalar() &&
                                 range["max"].IsScalar();
            if (!entry.first.IsScalar() || !(range.IsNull() || bounded))
                throw SiteFileError(at(entry.first.Mark()) + key.key + " wants " + wanted(key.value));
            text += (text.empty() ? "" : ",") + entry.first.Scalar();
            if (bounded)
                text += "=" + range["min"].Scalar() + "-" + range["max"].Scalar();
        }
        return text;
    }

    static std::string shape(const YAML::Node& node)
    {
        return node.IsMap() ? "keys with values" : node.IsSequence() ? "a list" : "nothing";
    }

    static bool fits(SiteValue value, const std::string& text)
    {
        char* end = nullptr;
        errno = 0;
        switch (value) {
        case SiteValue::text:
        case SiteValue::write_ranges:
            return true;
        case SiteValue::path:
            return !text.empty();
        case SiteValue::whole:
            std::strtoll(text.c_str(), &end, 10);
            return !text.empty() && *end == '\0' && errno == 0;
        case SiteValue::number:
            std::strtod(text.c_str(), &end);
            return !text.empty() && *end == '\0' && errno == 0;
        case SiteValue::flag:
            return text == "true" || text == "false";
        }
        return false;
    }

    std::string path_;
    std::string base_;  // the site file's directory, with its slash
    std::map<std::string, std::string> options_;
};

}  // namespace

std::map<std::string, std::string> read_site_file(const std::string& path)
{
    return Reader(path).read();
}
