// Loads the built plug-in as the host does: dlopen, get_providers by name.
#include "driver/tundrel_provider.h"
#include "framework/plugin_entry.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "runtime/host_runtime.h"

#include <json/reader.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using GetProviders = decltype(&get_providers);

// Covers what the host relies on between loading and unloading: the entry point, the provider's
// type and the devices it creates. Everything the library made is destroyed before dlclose,
// because the code that destroys it may lie in the library.
TEST(PluginLoad, provider_creates_distinct_tundrel_devices)
{
    // RTLD_NOW resolves all function symbols at load, so a missing one fails here with a message
    // instead of at its first call.
    void* handle = dlopen(TUNDREL_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto entry = reinterpret_cast<GetProviders>(dlsym(handle, "get_providers"));
    ASSERT_NE(entry, nullptr) << dlerror();
    {
        std::vector<std::shared_ptr<Provider>> providers = entry();
        ASSERT_EQ(providers.size(), 1u);
        // Each call of the entry point makes its own provider. The first one is still held in the
        // vector, so a new object cannot reuse its address.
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
            // Read as raw bytes, so a field left unset shows up whatever its type.
            EXPECT_TRUE(std::all_of(bytes, bytes + 2154, [](unsigned char b) { return b == 0; }));
        }
        // The caller owns what create() returns. Both devices are deleted through the base
        // interface, which needs a virtual destructor there to run the device's own.
        VDeviceInterface* base = first;
        delete base;
        delete static_cast<VDeviceInterface*>(second);
    }
    EXPECT_EQ(dlclose(handle), 0);
}

// Answers every request of a round with the same filler.
void complete_round(SPModbus& device, unsigned char filler)
{
    // Starts the round and puts out its first request; each delivery below makes the device issue
    // the next, so the loop must take and answer them strictly in turn.
    device.RefreshStatus();
    for (int block = 0; block < 10; ++block) {
        const hostrt::Request request = hostrt::take_request(device);
        if (request.kind == hostrt::Request::read_bits || request.kind == hostrt::Request::read_input_bits) {
            // Bits carry only the lowest bit of the filler: 1 and 5 both give 1, while registers
            // get 1 and then 5. Two rounds with these fillers therefore differ in their registers
            // only.
            std::vector<std::uint8_t> bits(static_cast<std::size_t>(request.count), filler & 1);
            hostrt::deliver_bits(device, bits.data(), bits.size());
        } else {
            std::vector<std::uint16_t> registers(static_cast<std::size_t>(request.count), filler);
            hostrt::deliver_registers(device, registers.data(), registers.size());
        }
    }
}

// The whole life of a plug-in inside the host, twice: load, devices in every
// rule mode with their rule files, rounds, control requests, delete, unload.
// Run under valgrind, this shows no leak and no invalid access.
TEST(PluginLoad, life_cycle_in_every_rule_mode)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/tundrel-life-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // The rule file is written under a relative path, so the working directory must be the
    // temporary one before any device is initialised.
    ASSERT_EQ(chdir(dir), 0);
    mkdir("ini", 0700);
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before a device can read it.
    std::ofstream("ini/tundrel.yaml") << "AI:\n  回风温度当前值: \"0101001001,回风温度\"\n"
                                         "ALARM:\n  火警故障: \"0300001\"\n  回风温度当前值_1: \"A1,upper\"\n";
    const char* settings_texts[] = {
        R"({"appSetting": {"b_mode": 1}})",
        R"({"appSetting": {"b_mode": "3"}, "thresholdSetting": {"A1": {"SignalName": "回风温度当前值", "ID": "B"}}})",
        R"({"appSetting": {"b_mode": 5}, "thresholdSetting": {"m": {"ID": "X", "SignalName": "回风温度当前值",
            "UpValue": 3, "UpReconverValue": 2, "UpAlarmLevel": 2}}})",
        R"({"appSetting": {"b_mode": 2}})",
    };

    for (int cycle = 0; cycle < 2; ++cycle) {
        void* handle = dlopen(TUNDREL_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        auto entry = reinterpret_cast<GetProviders>(dlsym(handle, "get_providers"));
        ASSERT_NE(entry, nullptr);
        {
            const std::vector<std::shared_ptr<Provider>> providers = entry();
            // A cast to a reference throws on the wrong type, so no null check is needed.
            const auto& provider = dynamic_cast<const SMDSPDeviceProvider&>(*providers[0]);
            for (const char* text : settings_texts) {
                SCOPED_TRACE(text);
                std::unique_ptr<SPModbus> device(static_cast<SPModbus*>(provider.create()));
                Json::Value settings;
                std::istringstream stream(text);
                stream >> settings;
                // An empty weak pointer: locking it yields null, so the device has to live through
                // its rounds without a controller.
                device->Init(std::weak_ptr<SMDController>(), 7, settings);
                complete_round(*device, 1);
                complete_round(*device, 5);

                const std::uint16_t write[] = {100, 220};
                int outsize = 0;
                EXPECT_EQ(device->DeviceIoControl(206, write, sizeof write, nullptr, 0, outsize), 0);
                // Answers the control request with one register, the second word of the buffer,
                // 220.
                hostrt::deliver_registers(*device, &write[1], 1);
                std::vector<char> out(1 << 16);
                EXPECT_EQ(device->DeviceIoControl(801, nullptr, 0, out.data(), static_cast<int>(out.size()), outsize), 0);
                const char query[] = R"({"signal_id": "x"})";
                // The length leaves out the terminating zero, and only 4 bytes of room are offered
                // for the result. The return values of this call and the next are not checked; the
                // device just has to survive them.
                device->DeviceIoControl(320, query, sizeof query - 1, out.data(), 4, outsize);
                device->DeviceIoControl(999, nullptr, 0, out.data(), 4, outsize);
                EXPECT_FALSE(hostrt::calls(*device).empty());
            }
        }
        EXPECT_EQ(dlclose(handle), 0);
    }
    // Leaves the temporary directory before it is removed.
    ASSERT_EQ(chdir(previous), 0);
    std::system((std::string("rm -rf ") + dir).c_str());
}

}  // namespace
