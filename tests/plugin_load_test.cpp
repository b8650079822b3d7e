// Loads the built plug-in as the host does: dlopen, get_providers by name.
#include "driver/tundrel_provider.h"
#include "framework/plugin_entry.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using GetProviders = decltype(&get_providers);

TEST(PluginLoad, provider_creates_distinct_tundrel_devices)
{
    void* handle = dlopen(TUNDREL_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto entry = reinterpret_cast<GetProviders>(dlsym(handle, "get_providers"));
    ASSERT_NE(entry, nullptr) << dlerror();
    {
        std::vector<std::shared_ptr<Provider>> providers = entry();
        ASSERT_EQ(providers.size(), 1u);
        EXPECT_NE(entry()[0].get(), providers[0].get());
        auto* sp_provider = dynamic_cast<SMDSPDeviceProvider*>(providers[0].get());
        ASSERT_NE(sp_provider, nullptr);
        EXPECT_NE(dynamic_cast<TundrelProvider*>(providers[0].get()), nullptr);

        SMDSPDevice* first = sp_provider->create();
        SMDSPDevice* second = sp_provider->create();
        ASSERT_NE(first, nullptr);
        EXPECT_NE(first, second);
        for (SMDSPDevice* device : {first, second}) {
            EXPECT_EQ(device->DeviceType(), "tundrel");
            const auto& image = static_cast<Tundrel*>(device)->image;
            const auto* bytes = reinterpret_cast<const unsigned char*>(&image);
            EXPECT_TRUE(std::all_of(bytes, bytes + 2154, [](unsigned char b) { return b == 0; }));
        }
        VDeviceInterface* base = first;
        delete base;
        delete static_cast<VDeviceInterface*>(second);
    }
    EXPECT_EQ(dlclose(handle), 0);
}

}  // namespace
