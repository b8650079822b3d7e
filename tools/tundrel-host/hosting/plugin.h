#pragma once
// Loads a device plug-in the way the host does and makes devices from it.

#include "host/sp_modbus.h"

#include <memory>
#include <stdexcept>
#include <string>

class Plugin {
public:
    // Loads the shared object and takes its device provider; throws
    // std::runtime_error with the loader's message when that fails.
    explicit Plugin(const std::string& path);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    struct DeviceDeleter {
        void operator()(SPModbus* device) const;
    };
    using Device = std::unique_ptr<SPModbus, DeviceDeleter>;

    // A new device; it must not outlive the plug-in.
    Device create() const;

private:
    void* handle_ = nullptr;
    std::shared_ptr<class Provider> provider_;
};

// The plug-in given, or when none is, the one that came with this program:
// tundrel.so next to it, else ../lib/tundrel/tundrel.so from it. Throws
// std::runtime_error naming the places looked at when neither is there.
std::string plugin_path(const std::string& given);
