#pragma once
// Settings and rule files are read from the process's working directory: each
// run moves into a private one, away from the user's files, and back, so
// that paths libFuzzer was given relative to where it started still work.

#include "fuzz_device.h"

#include <boost/property_tree/ptree.hpp>
#include <json/value.h>
#include <yaml-cpp/exceptions.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

class PrivateWorkdir {
public:
    PrivateWorkdir() : back_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (back_ == -1 || chdir(path().c_str()) != 0)
            std::abort();
    }
    ~PrivateWorkdir()
    {
        if (fchdir(back_) != 0)
            std::abort();
        close(back_);
    }
    PrivateWorkdir(const PrivateWorkdir&) = delete;
    PrivateWorkdir& operator=(const PrivateWorkdir&) = delete;

    // Absolute, with the rule-file directories in place.
    static const std::string& path()
    {
        static const std::string dir = [] {
            char pattern[] = "/tmp/tundrel-fuzz-XXXXXX";
            if (mkdtemp(pattern) == nullptr)
                std::abort();
            for (const char* sub : {"/ini", "/ini/ostrilo", "/ini/karvex", "/ini/vendaro"})
                mkdir((std::string(pattern) + sub).c_str(), 0700);
            return std::string(pattern);
        }();
        return dir;
    }

private:
    int back_;
};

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
    device.DeviceIoControl(control_code::snapshot_text, nullptr, 0, out.data(), static_cast<int>(out.size()), outsize);
}
