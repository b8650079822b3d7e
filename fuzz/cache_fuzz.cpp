// Cached images of any length and content.
#include "fuzz_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz_clock::install();
    Tundrel device;
    device.b_mode_ = size > 0 ? data[0] % 6 : 1;
    // Most inputs get the exact length, so that the content is exercised too.
    std::vector<unsigned char> image(data, data + size);
    if (size > 0 && data[0] & 0x80)
        image.resize(2154);
    device.LoadFromCache(image.data(), static_cast<int>(image.size()));
    fuzz_clock::seconds += 1;
    device.LoadFromCache(std::string(image.begin(), image.end()));
    int outsize = 0;
    std::vector<char> out(1 << 16);
    device.DeviceIoControl(control_code::snapshot_text, nullptr, 0, out.data(), static_cast<int>(out.size()), outsize);
    return 0;
}
