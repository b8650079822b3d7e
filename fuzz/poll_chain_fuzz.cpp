// Arbitrary sequences of replies, failed exchanges and round starts.
#include "fuzz_device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz_clock::install();
    FuzzInput in(data, size);
    Tundrel device;
    static const int modes[] = {1, 3, 5, 2};
    device.b_mode_ = modes[in.in_range(0, 3)];
    // A run ends when the input is used up or after 200 steps, so a long input cannot make one run
    // drag on.
    for (int steps = 0; !in.empty() && steps < 200; ++steps) {
        switch (in.in_range(0, 3)) {
        case 0:
            device.RefreshStatus();
            break;
        case 1:
            deliver_reply(device, in);
            break;
        case 2:
            device.on_error();
            break;
        case 3:
            // Moves only the fuzz clock, by 0 to 90 seconds; the device is not called until a
            // later step picks one of the other cases.
            fuzz_clock::seconds += in.in_range(0, 90);
            break;
        }
        forget_calls(device);
    }
    return 0;
}
