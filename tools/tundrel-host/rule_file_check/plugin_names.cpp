/*
 * Learns the names by running the plug-in once: round_snapshot loads it with standard output
 * silenced, feeds it one image and copies its snapshot out, and names_from_plugin sorts the member
 * names into signals and alarm points.
 */
#include "rule_file_check/plugin_names.h"

#include "driver/snapshot_members.h"
#include "driver/tundrel_data.h"
#include "hosting/event_log.h"
#include "hosting/plugin.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace {

// Members of the snapshot that are no signals.
using snapshot_member::alarm_states;
using snapshot_member::update_time;

// Sends standard output to /dev/null while it lives; the plug-in logs there.
class QuietStdout {
public:
    QuietStdout()
    {
        // Text the host has already buffered must go out before the switch, or it would be lost in
        // /dev/null.
        flush();
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        // Without a saved copy the redirection could not be undone, so it is then left out.
        if (saved_ >= 0 && null >= 0)
            dup2(null, STDOUT_FILENO);
        if (null >= 0)
            close(null);
    }
    ~QuietStdout()
    {
        // Pushes what the plug-in left in the buffers to /dev/null before the real output returns.
        flush();
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    static void flush()
    {
        std::cout.flush();
        std::fflush(stdout);
    }
    int saved_ = -1;
};

Json::Value round_snapshot(const std::string& plugin_path)
{
    // Declared first and so destroyed last: unloading the plug-in is silenced too.
    const QuietStdout quiet;
    const Plugin plugin(plugin_path);
    Plugin::Device device = plugin.create();
    if (!device->LoadFromCache(std::string(sizeof(Tundrel_Data_t), '\0')))
        throw std::runtime_error(plugin_path + " refused an all-zero register image");
    const Json::Value* snapshot = fetch_snapshot(*device);
    return snapshot != nullptr ? *snapshot : Json::Value();
}

}  // namespace

RuleNames names_from_plugin(const std::string& plugin_path)
{
    const Json::Value snapshot = round_snapshot(plugin_path);
    if (!snapshot.isObject() || !snapshot[alarm_states].isObject())
        throw std::runtime_error(plugin_path + " handed out no snapshot with alarm points");
    const Json::Value& alarms = snapshot[alarm_states];
    std::vector<std::string> signals;
    // A name found among the alarm points is not listed as a signal, even if the snapshot has it
    // at the top level as well.
    for (const std::string& name : snapshot.getMemberNames())
        if (name != alarm_states && name != update_time && !alarms.isMember(name))
            signals.push_back(name);
    return RuleNames{NameSuggester(signals), NameSuggester(alarms.getMemberNames())};
}
