/*
 * Sets up one run of the plug-in and takes snapshots from it. The Session constructor creates the
 * plug-in's device, then reads the settings, changes directory, attaches the log and calls Init;
 * record_snapshot works on that same device. A failure on the way is thrown, so a Session that
 * exists has been through Init.
 */
#include "session.h"

#include "bounded_file.h"

#include <json/reader.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <unistd.h>

const std::set<std::string> session_options = {"plugin", "data-id", "settings", "dir", "out"};

// Writes only the prefix; the caller adds the text and ends the line.
std::ostream& say()
{
    std::cerr << "tundrel-host: ";
    return std::cerr;
}

Json::Value read_settings(const std::string& path)
{
    if (path.empty())
        return Json::Value(Json::objectValue);
    std::istringstream in(read_bounded(path, max_site_file_bytes,
                                                "cannot read settings file " + path + ": "));
    Json::CharReaderBuilder builder;
    Json::Value settings;
    std::string errors;
    if (!Json::parseFromStream(builder, in, &settings, &errors))
        throw std::runtime_error("settings file " + path + " is not JSON: " + errors);
    if (!settings.isObject())
        throw std::runtime_error("settings file " + path + " does not hold a JSON object");
    return settings;
}

namespace {

std::string absolute(const std::string& path)
{
    // An empty path stays empty, so that it still means "not given".
    if (path.empty() || path[0] == '/')
        return path;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr)
        return path;
    return std::string(cwd) + "/" + path;
}

}  // namespace

// Paths given on the command line are taken before changing to --dir.
Session::Session(const Options& options)
    : plugin_(absolute(options.get("plugin", default_plugin_path()))),
      log_(absolute(options.get("out"))),
      device_(plugin_.create())
{
    const long long data_id = options.number("data-id", 1);
    // Checked before the cast to unsigned below, which would cut a value above 4294967295 down to
    // another id.
    if (data_id < 0 || data_id > 0xFFFFFFFFLL)
        throw UsageError("--data-id is out of range");
    const Json::Value settings = read_settings(absolute(options.get("settings")));
    if (options.has("dir") && chdir(options.get("dir").c_str()) != 0)
        throw std::runtime_error("cannot change to " + options.get("dir") + ": " + std::strerror(errno));
    log_.attach(*device_);
    device_->Init(std::weak_ptr<SMDController>(), static_cast<unsigned>(data_id), settings);
}

Json::Value Session::record_snapshot()
{
    Json::Value document = fetch_snapshot(*device_);
    // A null document is returned to the caller but not logged.
    if (!document.isNull())
        log_.write_snapshot(document);
    return document;
}
