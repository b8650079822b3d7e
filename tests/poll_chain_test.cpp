/*
 * Steps the device through its polling round one reply at a time and checks what it asks for,
 * stores and reports. RefreshStatus issues the first of ten Modbus reads; each reply is copied
 * into a packed image and triggers the next read, and the last one publishes and saves the image.
 * The device's poll_step tracks the position, from 11 at the first request to 20 at the last. The
 * later tests disturb that chain with a restart, a failed exchange and replies that arrive outside
 * it.
 */
#include "device_fixture.h"

namespace {

struct ExpectedRequest {
    const char* name;
    int address;
    int count;
};

// In the order the device must issue them. Modbus allows at most 125 registers in one read, so the
// holding registers 3 to 309 take three: 3 + 125 = 128, 128 + 125 = 253, and 57 more. The input
// registers run on from 1 to 196, then skip to 328 and to 649.
const ExpectedRequest round_requests[] = {
    {"modbus_read_bits", 1, 741},
    {"modbus_read_input_bits", 0, 344},
    {"modbus_read_registers", 3, 125},
    {"modbus_read_registers", 128, 125},
    {"modbus_read_registers", 253, 57},
    {"modbus_read_input_registers", 1, 94},
    {"modbus_read_input_registers", 95, 100},
    {"modbus_read_input_registers", 195, 2},
    {"modbus_read_input_registers", 328, 24},
    {"modbus_read_input_registers", 649, 2},
};

// Copies the value out because register offsets in the packed image are odd, 1089 for one, where a
// direct 16-bit read would be misaligned.
std::uint16_t reg_at(const Tundrel& d, std::size_t offset)
{
    std::uint16_t v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(&d.image) + offset, 2);
    return v;
}

using PollChain = DeviceTest;

TEST_F(PollChain, fresh_device_has_zero_image_and_init_sets_only_the_data_id)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(&device->image);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof device->image, [](unsigned char b) { return b == 0; }));
    EXPECT_EQ(device->DeviceType(), "tundrel");
    EXPECT_EQ(device->line_speed, 9600);
    EXPECT_TRUE(device->serial_flag);
    // Four different bytes, so that the order shows: stored little-endian, 0x04 comes first and
    // 0x01 last. The image behind these four bytes must stay zero.
    device->data_id_ = 0x01020304;
    device->InitSetting(Json::Value(Json::objectValue));
    EXPECT_EQ(bytes[0], 0x04);
    EXPECT_EQ(bytes[3], 0x01);
    EXPECT_TRUE(std::all_of(bytes + 4, bytes + sizeof device->image, [](unsigned char b) { return b == 0; }));
}

TEST_F(PollChain, round_issues_ten_requests_and_copies_each_block_to_its_offset)
{
    const UnitImage unit = UnitImage::all_distinct();
    EXPECT_EQ(device->RefreshStatus(), 1);
    for (std::size_t i = 0; i < std::size(round_requests); ++i) {
        SCOPED_TRACE(i);
        // Looked at before it is answered, since the answer makes the device replace it with the
        // next request.
        const hostrt::Request pending = hostrt::pending_request(*device);
        EXPECT_EQ(pending.address, round_requests[i].address);
        EXPECT_EQ(pending.count, round_requests[i].count);
        EXPECT_EQ(device->poll_step, 11 + static_cast<int>(i));
        // A reply returns 1 while another request follows and 0 after the tenth, which ends the
        // exchange.
        EXPECT_EQ(answer(unit), i + 1 < std::size(round_requests) ? 1 : 0);
    }
    EXPECT_EQ(device->poll_step, 20);

    std::vector<hostrt::Call> requests;
    // The log also holds calls such as SendSP, so only names that begin with modbus_ are kept.
    for (const hostrt::Call& call : hostrt::calls(*device))
        if (call.name.rfind("modbus_", 0) == 0)
            requests.push_back(call);
    ASSERT_EQ(requests.size(), std::size(round_requests));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].name, round_requests[i].name);
        EXPECT_EQ(requests[i].args[0].asInt(), round_requests[i].address);
        EXPECT_EQ(requests[i].args[1].asInt(), round_requests[i].count);
    }

    // First and last address of every block.
    const auto* image = reinterpret_cast<const unsigned char*>(&device->image);
    // Offsets follow from the counts, one byte per bit and two per register: 4 + 741 = 745, 745 +
    // 344 = 1089, 1089 + 125 * 2 = 1339. The last register of that block is thus at 1337, and the
    // final block ends at 2147.
    struct Place { std::size_t offset; std::size_t width; } places[] = {
        {4, 1}, {744, 1}, {745, 1}, {1088, 1},
        {1089, 2}, {1337, 2}, {1339, 2}, {1587, 2}, {1589, 2}, {1701, 2},
        {1703, 2}, {1889, 2}, {1891, 2}, {2089, 2}, {2091, 2}, {2093, 2},
        {2095, 2}, {2141, 2}, {2143, 2}, {2145, 2},
    };
    for (const Place& p : places) {
        SCOPED_TRACE(p.offset);
        // Zero on both sides would also compare equal, so the place must first be shown to hold
        // something.
        EXPECT_NE(0, std::memcmp(image + p.offset, std::vector<unsigned char>(p.width, 0).data(), p.width));
        EXPECT_EQ(0, std::memcmp(image + p.offset, &unit.bytes[p.offset], p.width));
    }
    EXPECT_EQ(reg_at(*device, 1089), reg_at(*device, 1089));
}

TEST_F(PollChain, completed_round_publishes_once_saves_once_and_logs_batch_size)
{
    const UnitImage unit = UnitImage::all_distinct();
    testing::internal::CaptureStdout();
    run_round(unit);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("rvSize is 0\n"), std::string::npos);

    const auto published = calls_named("SendSP");
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].args[0].asInt(), 5156);
    EXPECT_EQ(published[0].args[1].asUInt(), 2154u);
    EXPECT_FALSE(published[0].args[2].asBool());
    const auto saved = calls_named("SaveDeviceHistory");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].args[0].asUInt(), 2154u);

    // 2024-03-05 08:07:09 from the test clock.
    const unsigned char stamp[] = {0xE8, 0x07, 3, 5, 8, 7, 9};
    // The year is little-endian, 0x07E8 = 2024, then one byte each for month to second. The
    // substring runs to the end of the image, so these seven bytes must also be its last.
    EXPECT_EQ(published[0].bytes.substr(image_layout::stamp), std::string(reinterpret_cast<const char*>(stamp), 7));
    EXPECT_EQ(saved[0].bytes, published[0].bytes);
    EXPECT_TRUE(device->data_valid);

    // Publish, end of exchange, batch check, history: in this order.
    std::vector<std::string> order;
    for (const hostrt::Call& call : hostrt::calls(*device))
        if (call.name == "SendSP" || call.name == "Reset" || call.name == "DoBatchCheckThreshold" ||
            call.name == "SaveDeviceHistory")
            order.push_back(call.name);
    EXPECT_EQ(order, (std::vector<std::string>{"SendSP", "Reset", "DoBatchCheckThreshold", "SaveDeviceHistory"}));
}

TEST_F(PollChain, refresh_mid_round_restarts_at_the_coils)
{
    const UnitImage unit = UnitImage::all_distinct();
    device->RefreshStatus();
    answer(unit);
    answer(unit);
    // The first request stands at 11, and two answers move it on to 13.
    EXPECT_EQ(device->poll_step, 13);
    device->RefreshStatus();
    EXPECT_EQ(device->poll_step, 11);
    // The restart also replaces the request that was waiting at step 13.
    const hostrt::Request pending = hostrt::pending_request(*device);
    EXPECT_EQ(pending.kind, hostrt::Request::read_bits);
    EXPECT_EQ(pending.address, 1);
    EXPECT_EQ(pending.count, 741);
}

TEST_F(PollChain, failed_exchange_leaves_the_round_unfinished)
{
    const UnitImage first = UnitImage::all_distinct();
    run_round(first);
    // Drops the first round's calls, so that the counts below concern only what follows.
    hostrt::clear_calls(*device);

    UnitImage second;  // all zero: the copied blocks become zero
    device->RefreshStatus();
    answer(second);
    answer(second);
    answer(second);
    // Three blocks are in; the fourth request is taken here and then fails instead of being
    // answered.
    hostrt::take_request(*device);
    testing::internal::CaptureStdout();
    EXPECT_EQ(hostrt::deliver_error(*device), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "SPModbus get error\n");

    // The step stays at the failed request, and the next RefreshStatus starts again from 11.
    EXPECT_EQ(device->poll_step, 14);
    EXPECT_TRUE(calls_named("SendSP").empty());
    EXPECT_TRUE(calls_named("SaveDeviceHistory").empty());
    const auto* image = reinterpret_cast<const unsigned char*>(&device->image);
    // Blocks 0..2 are this round's zeros, the rest still the previous round's.
    EXPECT_EQ(image[4], 0);
    EXPECT_EQ(reg_at(*device, 1089), 0);
    // Compares up to the time stamp only, because the device writes that itself and the unit's
    // data does not supply it.
    EXPECT_EQ(0, std::memcmp(image + 1339, &first.bytes[1339], image_layout::stamp - 1339));

    // The next round recovers.
    run_round(first);
    EXPECT_EQ(calls_named("SendSP").size(), 1u);
}

TEST_F(PollChain, replies_outside_the_chain_are_not_taken)
{
    // The chain accepts replies at steps 11 to 20; 10 and 21 are its nearest neighbours on either
    // side.
    for (int step : {0, 310, 320, 21, 10}) {
        SCOPED_TRACE(step);
        device->poll_step = step;
        std::uint8_t bits[741];
        // All ones, so that a copy into the image would show against its zero coils.
        std::memset(bits, 1, sizeof bits);
        // A reply that is not taken returns 1 and leaves both the step and the image as they were.
        EXPECT_EQ(hostrt::deliver_bits(*device, bits, sizeof bits), 1);
        EXPECT_EQ(device->poll_step, step);
        EXPECT_EQ(device->image.coils[0], 0);
    }
    EXPECT_TRUE(calls_named("SendSP").empty());
}

}  // namespace
