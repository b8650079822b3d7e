#pragma once
// Settings and rule files are read from the process's working directory; a
// private one keeps fuzzing away from the user's files.

#include "fuzz_device.h"

#include <boost/property_tree/ptree.hpp>
#include <json/value.h>
#include <yaml-cpp/exceptions.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

inline const std::string& private_workdir()
{
    static const std::string dir = [] {
        char pattern[] = "/tmp/tundrel-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0)
            std::abort();
        mkdir("ini", 0700);
        mkdir("ini/ostrilo", 0700);
        mkdir("ini/karvex", 0700);
        mkdir("ini/vendaro", 0700);
        return std::string(pattern);
    }();
    return dir;
}

// Initialises the device; only the reader errors documented to reach the
// host may leave. Returns whether the device took its settings.
inline bool init_device(Tundrel& device, const Json::Value& settings)
{
    try {
        device.Init(std::weak_ptr<SMDController>(), 1, settings);
        return true;
    } catch (const YAML::Exception&) {
    } catch (const boost::property_tree::ptree_error&) {
    } catch (const Json::Exception&) {
    }
    return false;
}

// Two rounds with different content: rule state carries from one to the next.
inline void exercise_rounds(Tundrel& device, unsigned char filler)
{
    complete_round(device, filler);
    complete_round(device, static_cast<unsigned char>(filler * 7 + 1));
    int outsize = 0;
    std::vector<char> out(1 << 16);
    device.DeviceIoControl(801, nullptr, 0, out.data(), static_cast<int>(out.size()), outsize);
}
