/*
 * Opens a shared library, keeps the first of its providers that is an SMDSPDeviceProvider, and
 * creates devices from it. The code of provider and devices lives in the library, so a Plugin must
 * outlive the devices it created.
 */
#include "plugin.h"

#include "framework/plugin_entry.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

Plugin::Plugin(const std::string& path)
{
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr)
        throw std::runtime_error("cannot load plug-in " + path + ": " + dlerror());
    auto entry = reinterpret_cast<decltype(&get_providers)>(dlsym(handle_, "get_providers"));
    if (entry == nullptr) {
        // The destructor does not run when a constructor throws, so each failure after dlopen has
        // to close the handle itself.
        dlclose(handle_);
        throw std::runtime_error(path + " exports no get_providers");
    }
    for (const std::shared_ptr<Provider>& provider : entry())
        if (dynamic_cast<SMDSPDeviceProvider*>(provider.get()) != nullptr) {
            provider_ = provider;
            break;
        }
    if (!provider_) {
        dlclose(handle_);
        throw std::runtime_error(path + " offers no serial device provider");
    }
}

Plugin::~Plugin()
{
    provider_.reset();  // its code lives in the plug-in
    dlclose(handle_);
}

void Plugin::DeviceDeleter::operator()(SPModbus* device) const
{
    delete static_cast<VDeviceInterface*>(device);
}

Plugin::Device Plugin::create() const
{
    SMDSPDevice* device = static_cast<SMDSPDeviceProvider&>(*provider_).create();
    // Serial devices of this host are Modbus masters.
    return Device(static_cast<SPModbus*>(device));
}

std::string default_plugin_path()
{
    char self[PATH_MAX];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "tundrel.so";
    std::string dir(self, static_cast<std::size_t>(n));
    dir.erase(dir.rfind('/') + 1);
    return dir + "tundrel.so";
}
