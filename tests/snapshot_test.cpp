/*
 * Checks the JSON document a device keeps in `snapshot` after a polling round. Each test fills a
 * `UnitImage` with raw bits and registers, passes it to `run_round` and compares members of the
 * resulting document. Rendering goes by the test clock: a second round within the same second
 * leaves the document alone, so tests that need a re-render advance the clock first. The last test
 * works from a table of addresses, using `layout_offset` and `raw_at` to recompute what each row
 * should show from the same image bytes that were fed in.
 */
#include "device_fixture.h"

#include "driver/alarm_points.h"

#include <json/value.h>

#include <utility>

namespace {

using Snapshot = DeviceTest;

// The alarm names that the document must hold twice.
std::vector<std::string> alarm_names()
{
    std::vector<std::string> names;
    for (const AlarmPoint& point : alarm_points)
        names.emplace_back(point.name);
    return names;
}

TEST_F(Snapshot, round_renders_every_signal_once_and_every_alarm_twice)
{
    run_round(UnitImage());
    // Bound as const so that looking up a missing name yields null; the non-const `operator[]`
    // would insert the name and change the size.
    const Json::Value& doc = device->snapshot;
    ASSERT_TRUE(doc.isObject());
    EXPECT_EQ(doc.size(), 430u);
    ASSERT_TRUE(doc["AlertArray"].isObject());
    EXPECT_EQ(doc["AlertArray"].size(), 166u);
    for (const std::string& name : alarm_names()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(doc[name], "正常");
        EXPECT_EQ(doc["AlertArray"][name], false);
    }
    for (const std::string& name : doc.getMemberNames()) {
        SCOPED_TRACE(name);
        const Json::Value& member = doc[name];
        // Numbers must be stored as reals even when whole. The only object expected is
        // `AlertArray`; integers, booleans and nulls at the top level fail here.
        EXPECT_TRUE(member.isString() || member.isObject() || member.type() == Json::realValue);
    }
}

TEST_F(Snapshot, values_follow_the_rendering_conventions)
{
    UnitImage unit;
    // Scaled single registers are divided in float and then widened, so 231 / 10 is expected as
    // 23.100000381469727 and not 23.1.
    unit.set_holding(6, 231);
    unit.set_input(21, 3);
    // Registers are unsigned: 65535 gives 6553.5, where a signed reading would give -0.1.
    unit.set_input(7, 65535);
    unit.set_holding(67, 1);
    unit.set_input(1, 123);
    unit.set_input(2, 15);
    unit.set_holding(236, 50);
    unit.set_holding(237, 50);
    // A pair holds its high word first: 1 * 65536 + 2 = 65538, and divided by 10000 that is
    // 6.5538. Pairs are computed in double, so these expectations carry no float rounding.
    unit.set_input(183, 1);
    unit.set_input(184, 2);
    unit.set_input(181, 65535);
    unit.set_input(182, 65535);
    unit.set_input(195, 0);
    unit.set_input(196, 22000);
    unit.set_input(113, 4);
    // A code without a text of its own must render as "无效值"; 4 in holding register 64 and 3 in
    // coil 741 test the same rule.
    unit.set_input(143, 7);
    unit.set_holding(64, 4);
    unit.set_holding(39, 2);
    unit.set_coil(12, 1);
    // A coil shown as a number keeps its raw byte, so 2 renders as 2.0 and is not reduced to 1.
    unit.set_coil(1, 2);
    unit.set_coil(741, 3);
    unit.set_input_bit(181, 0);
    unit.set_input_bit(197, 1);
    unit.set_input_bit(131, 0);
    // Any nonzero byte raises an alarm, not just 1; the text and the `AlertArray` flag must agree
    // on it.
    unit.set_input_bit(0, 2);
    run_round(unit);

    const struct {
        const char* key;
        Json::Value value;
    } expected[] = {
        {"回风温度高限值", 23.100000381469727},
        {"风机运行累计时间", 1.5},
        {"回风温度当前值", 6553.5},
        {"EC风机控制模式", 0.10000000149011612},
        {"主板软件版本", 1.2300000190734863},
        {"1#扩展板软件版本", 1.5},
        {"混合模式开启温差设定值", 50.0},
        {"模式切换带宽温度设定值", 5.0},
        {"电表A相电压", 6.5538},
        {"当前组合有功总电能", 42949672.95},
        {"总有功功率", 2.2},
        {"1#氟泵压机当前模式", "压机氟泵混合"},
        {"2#氟泵压机当前模式", "无效值"},
        {"开关机方式", "无效值"},
        {"主板NTC功能选项设置", "热点温度（用于远程启动）"},
        {"手自动切换", "手动"},
        {"开关机", "关机"},
        {"D01-通用故障报警输出", 2.0},
        {"过滤网提速标志复位", "无效值"},
        {"1#氟泵低液位开关输入", "低液位"},
        {"2#氟泵低液位开关输入", "正常"},
        {"故障停机标志", "正常"},
        {"防浪涌脱扣报警", "告警"},
        {"更新时间", "2024-3-5 8:7:9"},
    };
    const Json::Value& doc = device->snapshot;
    for (const auto& row : expected) {
        SCOPED_TRACE(row.key);
        // JSON values of different types never compare equal, so checking the type first tells a
        // wrong type from a wrong value when a row fails.
        EXPECT_EQ(doc[row.key].type(), row.value.type());
        EXPECT_EQ(doc[row.key], row.value);
    }
    EXPECT_EQ(doc["AlertArray"]["防浪涌脱扣报警"], true);
}

TEST_F(Snapshot, time_stamp_is_written_without_leading_zeros)
{
    // Two-digit fields throughout, to complement the single-digit "2024-3-5 8:7:9" of the
    // fixture's starting time.
    test_clock::now() = boost::posix_time::time_from_string("2024-12-31 23:59:59");
    run_round(UnitImage());
    EXPECT_EQ(device->snapshot["更新时间"], "2024-12-31 23:59:59");
}

TEST_F(Snapshot, input_feeding_two_alarm_points_sets_both_in_both_places)
{
    UnitImage unit;
    // One discrete input backs both names below. The outlet sensor checked at the end must stay
    // normal, which shows that the alarm does not spill over to a related point.
    unit.set_input_bit(57, 1);
    run_round(unit);
    const Json::Value& doc = device->snapshot;
    for (const char* name : {"带氟泵机组氟泵1进口压力传感器故障", "不带氟泵机组1#冷凝器高压1传感器故障"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(doc[name], "告警");
        EXPECT_EQ(doc["AlertArray"][name], true);
    }
    EXPECT_EQ(doc["带氟泵机组氟泵1出口压力传感器故障"], "正常");
}

TEST_F(Snapshot, is_null_until_the_first_round)
{
    // Rendering is requested directly, with no round before it, and must leave the document null
    // instead of filling it with defaults.
    device->GenJsonData();
    EXPECT_TRUE(device->snapshot.isNull());
}

TEST_F(Snapshot, round_in_the_same_second_is_not_rendered_again)
{
    UnitImage unit;
    unit.set_holding(3, 10);
    unit.set_input_bit(0, 1);
    run_round(unit);
    // A copy, not a reference: the later comparisons need the old content even if the device
    // rewrites its document.
    const Json::Value first = device->snapshot;

    // Input bit 0 is left clear here, so the eventual re-render must also withdraw the alarm
    // raised by the first image, in both places.
    UnitImage changed;
    changed.set_holding(3, 20);
    run_round(changed);
    EXPECT_EQ(device->snapshot, first);
    device->GenJsonData();
    EXPECT_EQ(device->snapshot, first);

    test_clock::advance(1);
    run_round(changed);
    EXPECT_EQ(device->snapshot["开机延时设置"], 20.0);
    EXPECT_EQ(device->snapshot["防浪涌脱扣报警"], "正常");
    EXPECT_EQ(device->snapshot["AlertArray"]["防浪涌脱扣报警"], false);
    EXPECT_EQ(device->snapshot["更新时间"], "2024-3-5 8:7:10");
}

TEST_F(Snapshot, render_keeps_members_it_does_not_own)
{
    run_round(UnitImage());
    // The non-const `operator[]` inserts a null member under this name; the statement is there for
    // that side effect.
    device->snapshot["no such signal"];
    test_clock::advance(1);
    run_round(UnitImage::all_distinct());
    EXPECT_TRUE(device->snapshot.isMember("no such signal"));
    EXPECT_TRUE(device->snapshot["no such signal"].isNull());
    // The 430 rendered members plus the one inserted above.
    EXPECT_EQ(device->snapshot.size(), 431u);
}

TEST_F(Snapshot, later_renders_set_every_member_as_a_first_render_does)
{
    // Renders the image on a brand-new device for reference. `run_round` works on the fixture's
    // `device`, so the new one is swapped in for the round and swapped out again, leaving the
    // long-lived device and its document untouched.
    const auto first_render = [this](const UnitImage& unit) {
        std::unique_ptr<Tundrel> rendering = std::make_unique<Tundrel>();
        std::swap(device, rendering);
        run_round(unit);
        std::swap(device, rendering);
        return rendering->snapshot;
    };
    // Removes the foreign member from a copy, so the device's own document keeps it through all
    // later renders.
    const auto without_extra = [this] {
        Json::Value doc = device->snapshot;
        doc.removeMember("no such signal");
        return doc;
    };
    run_round(UnitImage());
    device->snapshot["no such signal"];
    // Every value changes, then every value changes back, twice: the second
    // time, alarm texts come from the spares the first time left.
    const UnitImage images[] = {UnitImage::all_distinct(), UnitImage(), UnitImage::all_distinct(),
                                UnitImage()};
    for (const UnitImage& unit : images) {
        // One step serves both renders: the long-lived device needs a new second to render again,
        // and both documents must carry the same time stamp to compare equal.
        test_clock::advance(1);
        run_round(unit);
        EXPECT_EQ(without_extra(), first_render(unit));
    }
}

// Where the layout puts a bit or register, worked out from its Modbus address.
std::size_t layout_offset(Space space, unsigned address)
{
    // Bits take one byte each and registers two. Each space starts at its own first address: 1 for
    // coils and input registers, 0 for discrete inputs, 3 for holding registers. Holding register
    // 122 thus sits 2 * (122 - 3) = 238 bytes into its block.
    switch (space) {
    case Space::coil: return image_layout::coils + (address - 1);
    case Space::discrete_input: return image_layout::discrete_inputs + address;
    case Space::holding_register: return image_layout::holding_registers + 2 * (address - 3);
    case Space::input_register:
        // The highest block is tested first, because address 650 also satisfies the 328 test and
        // would land in the wrong block.
        if (address >= 649)
            return image_layout::input_registers_649 + 2 * (address - 649);
        if (address >= 328)
            return image_layout::input_registers_328 + 2 * (address - 328);
        return image_layout::input_registers + 2 * (address - 1);
    }
    return 0;
}

unsigned raw_at(const UnitImage& unit, Space space, unsigned address)
{
    // Registers lie low byte first: bytes 0x2C, 0x01 read as 44 + 256 = 300.
    const std::size_t at = layout_offset(space, address);
    if (space == Space::coil || space == Space::discrete_input)
        return unit.bytes[at];
    return unit.bytes[at] | unit.bytes[at + 1] << 8;
}

enum class Kind { flag, number, quotient, pair, text, alarm };

struct SpotCheck {
    const char* key;
    Space space;
    // For a pair, the address of the high word; the low word is at the next address.
    unsigned address;
    Kind kind;
    // Read only for `quotient` and `pair` rows, so the other kinds can leave it 0.
    float divisor;
    int placed;        // raw value put in place of the distinct one, -1 for none
    const char* text;  // expected text of an enumeration or alarm
};

// The first and last row of every poll block, and one row of each kind.
// Enumeration and alarm sources get a code their neighbours do not have.
const SpotCheck spot_checks[] = {
    {"D01-通用故障报警输出", Space::coil, 1, Kind::flag, 0, -1, nullptr},
    {"过滤网提速标志复位", Space::coil, 741, Kind::text, 0, 1, "复位"},
    {"防浪涌脱扣报警", Space::discrete_input, 0, Kind::alarm, 0, 0, "正常"},
    {"故障停机标志", Space::discrete_input, 131, Kind::text, 0, 1, "故障停机"},
    {"阵列风机24故障", Space::discrete_input, 343, Kind::alarm, 0, 0, "正常"},
    {"开机延时设置", Space::holding_register, 3, Kind::number, 0, -1, nullptr},
    {"开关机方式", Space::holding_register, 64, Kind::text, 0, 1, "CoWork"},
    {"送回风温差设定值", Space::holding_register, 122, Kind::quotient, 10, -1, nullptr},
    {"EC风机待机转速", Space::holding_register, 130, Kind::quotient, 10, -1, nullptr},
    {"CoWork值班排序周期", Space::holding_register, 252, Kind::number, 0, -1, nullptr},
    {"CoWork值班轮询模式", Space::holding_register, 253, Kind::text, 0, 1, "热区优先模式"},
    {"远程启动关机延时设定值", Space::holding_register, 307, Kind::number, 0, -1, nullptr},
    {"主板软件版本", Space::input_register, 1, Kind::quotient, 100, -1, nullptr},
    {"风机运行累计时间", Space::input_register, 21, Kind::quotient, 2, -1, nullptr},
    {"1号压缩机高低压差", Space::input_register, 94, Kind::quotient, 10, -1, nullptr},
    {"1号压缩机低压对应的饱和温度", Space::input_register, 95, Kind::quotient, 10, -1, nullptr},
    {"当前组合有功总电能", Space::input_register, 181, Kind::pair, 100, -1, nullptr},
    {"电表C相电流", Space::input_register, 193, Kind::pair, 10000, -1, nullptr},
    {"总有功功率", Space::input_register, 195, Kind::pair, 10000, -1, nullptr},
    {"阵列风机1反馈转速", Space::input_register, 328, Kind::number, 0, -1, nullptr},
    {"阵列风机24反馈转速", Space::input_register, 351, Kind::number, 0, -1, nullptr},
    {"Cowork在线机组总数量", Space::input_register, 649, Kind::number, 0, -1, nullptr},
    {"Cowork地址", Space::input_register, 650, Kind::number, 0, -1, nullptr},
};

void place(UnitImage& unit, const SpotCheck& check)
{
    const std::size_t at = layout_offset(check.space, check.address);
    // Only the low byte takes the value, so `placed` must fit in 0 to 255. The high byte of a
    // register is cleared, or the distinct image's leftover would turn code 1 into some larger
    // number.
    unit.bytes[at] = static_cast<unsigned char>(check.placed);
    if (check.space == Space::holding_register || check.space == Space::input_register)
        unit.bytes[at + 1] = 0;
}

TEST_F(Snapshot, rows_read_their_own_address_on_a_distinct_image)
{
    // All replacements go in before the round, and expectations are read back from this same
    // image, so rows without a placed value need no literal here.
    UnitImage unit = UnitImage::all_distinct();
    for (const SpotCheck& check : spot_checks)
        if (check.placed >= 0)
            place(unit, check);
    run_round(unit);

    for (const SpotCheck& check : spot_checks) {
        SCOPED_TRACE(check.key);
        const Json::Value& member = device->snapshot[check.key];
        const unsigned raw = raw_at(unit, check.space, check.address);
        switch (check.kind) {
        case Kind::flag:
        case Kind::number:
            EXPECT_EQ(member, static_cast<double>(raw));
            break;
        case Kind::quotient:
            // The division must stay in float before widening, or the last digits would differ
            // from the rendered value.
            EXPECT_EQ(member, static_cast<double>(static_cast<float>(raw) / check.divisor));
            break;
        case Kind::pair: {
            // 65536.0 moves the sum into double; a full 32-bit count such as 4294967295 would be
            // rounded in float.
            const double whole = raw * 65536.0 + raw_at(unit, check.space, check.address + 1);
            EXPECT_EQ(member, whole / check.divisor);
            break;
        }
        case Kind::text:
            EXPECT_EQ(member, check.text);
            break;
        case Kind::alarm:
            EXPECT_EQ(member, check.text);
            EXPECT_EQ(device->snapshot["AlertArray"][check.key], raw != 0);
            break;
        }
    }
}

}  // namespace
