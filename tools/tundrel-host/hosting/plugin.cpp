/*
 * Loads a shared object, keeps the first serial device provider it offers and makes devices
 * through it. The provider must be released before the library is closed, as its code lies there.
 * plugin_path() finds the file to load when none is given.
 */
#include "hosting/plugin.h"

#include "framework/plugin_entry.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

Plugin::Plugin(const std::string& path)
{
    // RTLD_NOW makes an unresolved function fail here rather than at its first call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr)
        throw std::runtime_error("cannot load plug-in " + path + ": " + dlerror());
    auto entry = reinterpret_cast<decltype(&get_providers)>(dlsym(handle_, "get_providers"));
    if (entry == nullptr) {
        // The destructor does not run when a constructor throws, so the handle is closed here.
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
    // The unchecked cast holds because the constructor keeps only a provider that passed the
    // dynamic_cast.
    SMDSPDevice* device = static_cast<SMDSPDeviceProvider&>(*provider_).create();
    // Serial devices of this host are Modbus masters.
    return Device(static_cast<SPModbus*>(device));
}

std::string plugin_path(const std::string& given)
{
    if (!given.empty())
        return given;
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        throw std::runtime_error("cannot tell where this program is; give --plugin PATH");
    // readlink() adds no terminating zero, so the length comes from n.
    std::string dir(self, static_cast<std::size_t>(n));
    // Keeps the slash: "/opt/bin/tool" becomes "/opt/bin/".
    dir.erase(dir.rfind('/') + 1);
    // In the build tree the plug-in sits next to the program; installed, in
    // the package's own library directory.
    const std::string places[] = {dir + "tundrel.so", dir + "../lib/tundrel/tundrel.so"};
    for (const std::string& place : places)
        if (access(place.c_str(), F_OK) == 0)
            return place;
    throw std::runtime_error("no plug-in at " + places[0] + " nor at " + places[1] +
                             "; give --plugin PATH");
}
