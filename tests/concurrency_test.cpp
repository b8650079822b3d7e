#include "device_fixture.h"

#include <json/reader.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using Concurrency = DeviceTest;

// The host may ask for the snapshot text on its own thread while replies
// complete rounds on another; every text must be one whole document.
TEST_F(Concurrency, snapshot_text_while_rounds_complete)
{
    UnitImage even = UnitImage::all_distinct();
    UnitImage odd;
    odd.set_input_bit(0, 1);
    run_round(odd);

    std::atomic<bool> rounds_done{false};
    testing::internal::CaptureStdout();
    std::thread reader([&] {
        std::vector<char> out(100000);
        Json::Reader json;
        for (int text = 0; text < 10 || !rounds_done.load(); ++text) {
            int outsize = 0;
            ASSERT_EQ(device->DeviceIoControl(801, nullptr, 0, out.data(),
                                              static_cast<int>(out.size()), outsize),
                      0);
            Json::Value parsed;
            ASSERT_TRUE(json.parse(out.data(), out.data() + outsize, parsed));
            ASSERT_EQ(parsed.size(), 430u);
            ASSERT_EQ(parsed["AlertArray"].size(), 166u);
        }
    });
    for (int round = 0; round < 300; ++round) {
        test_clock::advance(1);
        run_round(round % 2 == 0 ? even : odd);
    }
    rounds_done.store(true);
    reader.join();
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(device->snapshot["防浪涌脱扣报警"], "告警");
}

}  // namespace
