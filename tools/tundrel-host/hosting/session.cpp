#include "hosting/session.h"

#include "options/defaults.h"

#include "options/settings_check.h"
#include "text/bounded_file.h"

#include "framework/rule_modes.h"

#include <boost/property_tree/exceptions.hpp>
#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/exceptions.h>

#include <json/reader.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unistd.h>

const std::set<std::string> session_options = {"plugin", "data-id", "settings", "dir", "out"};

namespace {

// jsoncpp's report, "* Line 1, Column 9\n  Syntax error: ...\n" per error,
// as one line: "line 1, column 9: Syntax error: ...".
std::string first_json_error(const std::string& errors)
{
    std::string line;
    std::size_t start = errors.compare(0, 2, "* ") == 0 ? 2 : 0;
    for (int part = 0; part < 2 && start < errors.size(); ++part) {
        const std::size_t end = std::min(errors.find('\n', start), errors.size());
        std::string text = errors.substr(start, end - start);
        text.erase(0, text.find_first_not_of(' '));
        line += (part > 0 ? ": " : "") + text;
        start = end + 1;
    }
    if (!line.empty())
        line[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
    const std::size_t column = line.find(", Column");
    if (column != std::string::npos)
        line[column + 2] = 'c';
    return line;
}

}  // namespace

Json::Value read_settings(const std::string& path)
{
    if (path.empty())
        return Json::Value(Json::objectValue);
    const std::string text =
        read_bounded(path, max_site_file_bytes, "cannot read settings file " + path + ": ");
    Json::CharReaderBuilder builder;
    Json::Value settings;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    bool parsed = false;
    try {
        parsed = reader->parse(text.data(), text.data() + text.size(), &settings, &errors);
    } catch (const Json::Exception&) {
        // The reader's own words ("Exceeded stackLimit") name no file.
        throw std::runtime_error("settings file " + path + " is not JSON: nested more than " +
                                 builder["stackLimit"].asString() + " deep");
    }
    if (!parsed)
        throw std::runtime_error("settings file " + path + " is not JSON: " + first_json_error(errors));
    if (!settings.isObject())
        throw std::runtime_error("settings file " + path + " does not hold a JSON object");
    return settings;
}

std::string absolute(const std::string& path)
{
    if (path.empty() || path[0] == '/')
        return path;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return std::string(cwd) + "/" + path;
}

namespace {

// The rule file the plug-in reads: the first of its candidates that exists,
// relative to the working directory.
std::string rule_file_in_use(const std::string& data_id, const std::string& device_type, int mode)
{
    for (const std::string& candidate :
         rule_modes::rule_file_candidates(data_id, device_type, mode))
        if (access(candidate.c_str(), F_OK) == 0)
            return candidate.substr(2);  // shown without the leading "./"
    return "(none found)";
}

// A path under the device's working directory as the user gave it.
std::string shown_in(const std::string& dir, const std::string& path)
{
    return dir.empty() ? path : dir + (dir.back() == '/' ? "" : "/") + path;
}

}  // namespace

Plugin::Device start_device(const Plugin& plugin, EventLog& log, unsigned data_id, const Json::Value& settings,
                            const std::string& dir, const std::string& unit)
{
    Plugin::Device device = plugin.create();
    log.attach(*device, {}, unit);
    // The plug-in reads its rule file whole, however large: one far beyond
    // any site's is refused before, as check-rules refuses it.
    const std::string rule_file = rule_file_in_use(std::to_string(data_id), device->DeviceType(), rule_mode(settings));
    // The plug-in lets the rule file's reader errors through, as on the
    // gateway; they tell where in the file, not which file.
    const auto in_rule_file = [&](const std::string& error) {
        return std::runtime_error("rule file " + shown_in(dir, rule_file) + ": " + error);
    };
    if (holds_more_than(rule_file, max_site_file_bytes))
        throw in_rule_file("more than " + std::to_string(max_site_file_bytes) + " bytes");
    try {
        device->Init(std::weak_ptr<SMDController>(), data_id, settings);
    } catch (const YAML::DeepRecursion& e) {
        // The reader says only "bad file".
        throw in_rule_file("nested too deep (" + std::to_string(e.depth()) + " levels by line " +
                           std::to_string(e.mark.line + 1) + ")");
    } catch (const YAML::Exception& e) {
        throw in_rule_file(e.what());
    } catch (const boost::property_tree::ptree_error& e) {
        throw in_rule_file(e.what());
    }
    return device;
}

// Paths given on the command line are taken before changing to --dir.
Session::Session(const CommandLine& options)
    : unit_(options.get("unit")), plugin_(absolute(plugin_path(options.get("plugin")))),
      log_(absolute(options.get("out")))
{
    const long long data_id = options.number("data-id", default_data_id);
    if (data_id < 0 || data_id > 0xFFFFFFFFLL)
        throw UsageError("--data-id is out of range");
    const std::string settings_path = options.get("settings");
    const Json::Value settings = read_settings(absolute(settings_path));
    for (const std::string& warning : settings_warnings(settings))
        say() << "settings file " << settings_path << ": warning: " << warning << "\n";
    if (options.has("dir") && chdir(options.get("dir").c_str()) != 0)
        throw std::runtime_error("cannot change to " + options.get("dir") + ": " + std::strerror(errno));
    device_ = start_device(plugin_, log_, static_cast<unsigned>(data_id), settings, options.get("dir"), unit_);
}

const Json::Value& Session::record_snapshot()
{
    static const Json::Value none;
    const Json::Value* document = fetch_snapshot(*device_);
    if (document == nullptr)
        return none;
    log_.write_snapshot(*document, unit_);
    return *document;
}
