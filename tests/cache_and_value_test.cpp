/*
 * Checks rounds completed from a cached image instead of poll replies, and the reasons Get_Value
 * gives for having no value. An accepted image is stamped with the test clock's time, then
 * published and saved; a refused one leaves the device untouched. The remaining tests cover the
 * interface's defaults and the rule modes that build no snapshot.
 */
#include "device_fixture.h"

namespace {

using CacheAndValue = DeviceTest;

// Asks for a name the device does not know, so even with fresh data the query throws, and the
// message tells which check stopped it.
std::string query_message(const Tundrel& device)
{
    try {
        device.Get_Value(1, "x");
    } catch (const std::out_of_range& e) {
        return e.what();
    }
    return "no exception";
}

TEST_F(CacheAndValue, only_an_image_of_exactly_2154_bytes_is_taken)
{
    for (int length : {2153, 2155, 0}) {
        SCOPED_TRACE(length);
        // The extra byte gives length 0 a real buffer too, so that the length is what gets
        // refused; the 7s would show in coils[0] if anything were copied.
        std::vector<unsigned char> bytes(static_cast<std::size_t>(length) + 1, 7);
        EXPECT_FALSE(device->LoadFromCache(bytes.data(), length));
        EXPECT_FALSE(device->LoadFromCache(std::string(static_cast<std::size_t>(length), '\x07')));
        EXPECT_FALSE(device->data_valid);
        EXPECT_EQ(device->image.coils[0], 0);
    }
    // The right length does not help a null pointer.
    EXPECT_FALSE(device->LoadFromCache(nullptr, 2154));
    EXPECT_TRUE(hostrt::calls(*device).empty());
}

TEST_F(CacheAndValue, accepted_image_completes_a_round_with_the_current_time)
{
    UnitImage unit = UnitImage::all_distinct();
    unit.bytes[0] = 42;
    unit.bytes[2150] = 99;  // old stamp, overwritten
    const std::string as_text(unit.bytes.begin(), unit.bytes.end());

    for (bool text_form : {false, true}) {
        SCOPED_TRACE(text_form);
        // A new device for each form, so that each is expected to publish and save just once.
        device = std::make_unique<Tundrel>();
        const bool taken = text_form ? device->LoadFromCache(as_text)
                                     : device->LoadFromCache(unit.bytes.data(), 2154);
        EXPECT_TRUE(taken);
        EXPECT_TRUE(device->data_valid);
        const auto published = calls_named("SendSP");
        const auto saved = calls_named("SaveDeviceHistory");
        ASSERT_EQ(published.size(), 1u);
        ASSERT_EQ(saved.size(), 1u);
        std::string expected = as_text;
        // The year comes low byte first, 0x07E8 being 2024, followed by month, day, hour, minute
        // and second: 5 March, 08:07:09.
        const char stamp[] = {'\xE8', '\x07', 3, 5, 8, 7, 9};
        expected.replace(image_layout::stamp, 7, stamp, 7);
        EXPECT_EQ(published[0].bytes, expected);
        EXPECT_EQ(saved[0].bytes, expected);
    }
}

TEST_F(CacheAndValue, value_query_tells_why_no_value_is_given)
{
    EXPECT_EQ(query_message(*device), "数据未就绪");
    run_round(UnitImage());
    EXPECT_EQ(query_message(*device), "不支持变量");
    // Data 60 seconds old still counts as current, and at 61 it has expired. Setting the clock
    // back an hour puts the round 3539 seconds in the future, which is not treated as expired.
    test_clock::advance(60);
    EXPECT_EQ(query_message(*device), "不支持变量");
    test_clock::advance(1);
    EXPECT_EQ(query_message(*device), "数据已超时");
    test_clock::advance(-3600);
    EXPECT_EQ(query_message(*device), "不支持变量");
}

TEST_F(CacheAndValue, host_defaults_of_the_device_interface)
{
    EXPECT_EQ(device->GetChildVDevice(5), nullptr);
    EXPECT_TRUE(device->GetAllChildVDevices().empty());
    SMDSPDevice& base = *device;
    try {
        // The qualified name bypasses any override, so the interface's own version runs.
        base.VDeviceInterface::Get_Value(1, "x");
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "数据未就绪");
    }
}

TEST_F(CacheAndValue, other_rule_modes_still_publish_and_save)
{
    for (int mode : {0, 2, 4}) {
        SCOPED_TRACE(mode);
        device = std::make_unique<Tundrel>();
        device->b_mode_ = mode;
        run_round(UnitImage::all_distinct());
        EXPECT_EQ(calls_named("SendSP").size(), 1u);
        EXPECT_EQ(calls_named("DoBatchCheckThreshold").size(), 1u);
        EXPECT_EQ(calls_named("SaveDeviceHistory").size(), 1u);
        // No snapshot is built in these modes, though the round still publishes, checks the batch
        // and saves once each.
        EXPECT_TRUE(device->snapshot.isNull());
    }
}

}  // namespace
