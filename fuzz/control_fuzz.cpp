// Control requests of any code, body and capacity, between replies and rounds.
#include "fuzz_device.h"

// Spends the input front to back: the first draw picks the mode, then each step draws its kind and
// its operands.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz_clock::install();
    FuzzInput in(data, size);
    Tundrel device;
    static const int modes[] = {1, 3, 5, 0};
    device.b_mode_ = modes[in.in_range(0, 3)];
    // Each step uses up input, so the loop ends by itself; the cap bounds long ones.
    for (int steps = 0; !in.empty() && steps < 100; ++steps) {
        switch (in.in_range(0, 3)) {
        case 0:
            control_request(device, in);
            break;
        case 1:
            deliver_reply(device, in);
            break;
        case 2:
            complete_round(device, in.integral<std::uint8_t>());
            break;
        case 3:
            device.RefreshStatus();
            break;
        }
        forget_calls(device);
    }
    return 0;
}
