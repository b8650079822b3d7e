// Arbitrary settings objects, with a small rule file in place.
#include "settings_fuzz_common.h"

#include <json/reader.h>

#include <fstream>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Written once per process and reused by later inputs. The path is absolute, so this works
    // before the move into the private directory.
    static const bool prepared = [] {
        std::ofstream(PrivateWorkdir::path() + "/ini/tundrel.yaml") << "AI:\n  回风温度当前值: 0100101001,回风温度\n"
                                             "ALARM:\n  火警故障: 0300001\n  回风温度当前值_1: A1,upper\n";
        return true;
    }();
    (void)prepared;
    const PrivateWorkdir here;
    fuzz_clock::install();
    // Must come before data[0] is read; it also keeps size - 1 below from wrapping around. A
    // one-byte input passes with an empty text for the parser.
    if (size == 0)
        return 0;
    const unsigned char filler = data[0];
    const char* text = reinterpret_cast<const char*>(data) + 1;
    Json::Value settings;
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 200;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(text, text + size - 1, &settings, &errors))
        return 0;
    Tundrel device;
    if (init_device(device, settings))
        exercise_rounds(device, filler);
    return 0;
}
