// Arbitrary YAML and INI rule files for every rule mode.
#include "settings_fuzz_common.h"

#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const PrivateWorkdir here;
    fuzz_clock::install();
    FuzzInput in(data, size);
    static const int modes[] = {1, 3, 5, 2, 0};
    const int mode = modes[in.in_range(0, 4)];
    const bool yaml = in.flag();
    const unsigned char filler = in.integral<std::uint8_t>();
    const std::string content = in.rest();

    // The directory outlives a run, so both names are removed: a file left by an earlier input in
    // the other format would otherwise lie beside the new one.
    std::remove("ini/1.yaml");
    std::remove("ini/1.ini");
    // The temporary stream is flushed and closed here, before the device is initialised.
    std::ofstream(yaml ? "ini/1.yaml" : "ini/1.ini", std::ios::binary) << content;

    Json::Value settings(Json::objectValue);
    settings[rule_modes::mode_section][rule_modes::mode_member] = mode;
    Tundrel device;
    if (init_device(device, settings))
        exercise_rounds(device, filler);
    return 0;
}
