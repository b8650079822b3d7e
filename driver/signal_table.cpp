/*
 * Lays out the device's snapshot as a constant table and has the compiler check it. Small
 * constexpr builders turn a key, a space and an address into a SignalRow, leaving zero or null in
 * the fields its rendering does not use. GenJsonData in driver/snapshot.cpp walks the finished
 * array once, side by side with the poll blocks, so the order of the rows matters as much as their
 * contents. The predicates at the end test both, and a row that breaks a rule stops the build
 * instead of spoiling the document at run time.
 */
#include "driver/signal_table.h"

#include "driver/alarm_points.h"
#include "driver/snapshot_members.h"

#include <iterator>

namespace {

// Short names that keep each row of the table on one line.
constexpr Space coil = Space::coil;
constexpr Space discrete_input = Space::discrete_input;
constexpr Space holding = Space::holding_register;
constexpr Space input = Space::input_register;

// Enumeration texts, indexed by the raw code.
constexpr const char* auto_manual[] = {"自动", "手动"};
// The tool reads these texts too, from driver/snapshot_members.h. The row
// holds a copy of that array: GCC under ASan takes no address of another
// header's array as a constant, which the rows' checks below need.
constexpr const char* off_on[] = {snapshot_member::unit_on_off_texts[0],
                                  snapshot_member::unit_on_off_texts[1]};
// The copy above lists its elements by hand, so a text added to the shared array would be missing
// here; comparing the sizes turns that into a build error.
static_assert(std::size(snapshot_member::unit_on_off_texts) == std::size(off_on));
constexpr const char* reset_request[] = {"无", "手动复位"};
constexpr const char* filter_reset[] = {"不复位", "复位"};
// The normal text stands at code 0 here but at code 1 in liquid_level, so the position of a text,
// not its wording, ties it to the raw value.
constexpr const char* fault_stop[] = {"正常", "故障停机"};
constexpr const char* ats_position[] = {"A路", "B路"};
constexpr const char* contact_state[] = {"断开", "闭合"};
// Raw 0 is the low level and raw 1 the normal one.
constexpr const char* liquid_level[] = {"低液位", "正常"};
// Three texts cover codes 0 to 2; a raw 3 fails the count test in render_row and shows the
// invalid-code text.
constexpr const char* ntc_function[] = {"备用回风", "备用送风", "热点温度（用于远程启动）"};
constexpr const char* start_source[] = {"本地", "CoWork", "远程", "定时"};
constexpr const char* control_air[] = {"回风", "送风"};
// Shares two texts with auto_manual, but manual is code 2 here and code 1 there, so the two lists
// cannot stand in for each other.
constexpr const char* restart_mode[] = {"自动", "记忆", "手动"};
constexpr const char* close_open[] = {"关闭", "打开"};
constexpr const char* no_yes[] = {"否", "是"};
constexpr const char* duty_rotation_mode[] = {"均衡磨损模式", "热区优先模式"};
constexpr const char* duty_rotation[] = {"不轮询", "轮询"};
// Codes 0 to 4. A new mode has to go at the end, since inserting one would shift the text of each
// code after it.
constexpr const char* pump_mode[] = {"压机", "压机切氟泵", "氟泵", "氟泵切压机", "压机氟泵混合"};

// The braces fill SignalRow by position, here and in the other builders, so a field added or moved
// in that struct has to be followed in all of them. The divisor stays 0 because this rendering
// never divides.
constexpr SignalRow flag(const char* key, Space space, std::uint16_t address)
{
    return {key, space, address, Rendering::flag, 0, {}, {}};
}

// Rendered by the same code as flag; the two differ in the row check, which wants one byte per
// item for a flag and wider items for a number.
constexpr SignalRow number(const char* key, Space space, std::uint16_t address)
{
    return {key, space, address, Rendering::number, 0, {}, {}};
}

// A raw 250 with divisor 10 becomes 25. The division is done in float and widened afterwards, so a
// raw 253 gives about 25.299999 and not the double nearest to 25.3.
constexpr SignalRow scaled(const char* key, Space space, std::uint16_t address, float divisor)
{
    return {key, space, address, Rendering::quotient, divisor, {}, {}};
}

// Input registers address (high word) and address + 1 (low word).
constexpr SignalRow pair(const char* key, std::uint16_t address, float divisor)
{
    // The space is fixed, so only input registers can form a pair. High word 1 and low word 34464
    // make 65536 + 34464 = 100000, which divisor 100 turns into 1000.
    return {key, input, address, Rendering::pair, divisor, {}, {}};
}

// Takes the array by reference so that N comes from its type; the count that bounds the lookup
// therefore cannot differ from the list. A plain pointer would not compile here.
template <std::size_t N>
constexpr SignalRow choice(const char* key, Space space, std::uint16_t address,
                           const char* const (&texts)[N])
{
    return {key, space, address, Rendering::enumeration, 0, {texts, N}, {}};
}

// Entries first .. last of alarm_points, numbered from 1.
constexpr SignalRow alarms(std::uint16_t first, std::uint16_t last)
{
    // Turns a range counted from 1 with its last entry included into one counted from 0 with its
    // end excluded: alarms(105, 110) stores 104 and 110, which is six points. The end needs no
    // adjustment, as the two shifts cancel. The cast is there because first - 1 is an int, which
    // braces will not narrow. Key and address stay empty, since each point brings its own name and
    // input.
    return {nullptr, Space::discrete_input, 0, Rendering::alarms, 0, {},
            {static_cast<std::uint16_t>(first - 1), last}};
}

}  // namespace

// Rows must stay grouped by poll block, in poll order. GenJsonData keeps one cursor into this
// array and moves it on only while the row belongs to the block at hand; a row of an earlier block
// placed after a later one would hold the cursor there, and neither it nor the rows behind it
// would be rendered. Add a row inside the group of its block. The array is constexpr so that the
// checks below can read it while compiling.
constexpr SignalRow signal_rows[] = {
    // Coils 1 .. 741.
    flag("D01-通用故障报警输出", coil, 1),
    flag("D02-备用机开启输出", coil, 2),
    flag("D03-风阀输出", coil, 3),
    choice("手自动切换", coil, 12, auto_manual),
    choice("开关机", coil, 14, off_on),
    choice("报警复位", coil, 15, reset_request),
    flag("D0_5-风机开关输出", coil, 336),
    flag("D01-1#压缩机开", coil, 592),
    flag("D02-1#液路电磁阀开", coil, 593),
    flag("D03-1#旁路电磁阀开", coil, 594),
    flag("D04-1#变频器散热风扇", coil, 595),
    flag("D05-1#备用开", coil, 596),
    flag("D06-1#氟泵旁通电磁阀", coil, 597),
    flag("D07-1#压缩机吸气电磁阀", coil, 598),
    flag("1#外机板D01-氟泵开输出", coil, 600),
    flag("1#外机板D02-排水电磁阀", coil, 601),
    flag("1#外机板D03-喷淋电磁阀", coil, 602),
    flag("D01-2#压缩机开", coil, 608),
    flag("D02-2#液路电磁阀开", coil, 609),
    flag("D03-2#旁路电磁阀开", coil, 610),
    flag("D04-2#变频器散热风扇", coil, 611),
    flag("D05-2#备用开", coil, 612),
    flag("D06-2#氟泵旁通电磁阀", coil, 613),
    flag("D07-2#压缩机吸气电磁阀", coil, 614),
    flag("2#外机板D01-氟泵开输出", coil, 616),
    flag("2#外机板D02-排水电磁阀", coil, 617),
    flag("2#外机板D03-喷淋电磁阀", coil, 618),
    flag("D08-加热1开关", coil, 720),
    flag("D09-加热2开关", coil, 721),
    flag("D010-加热3开关", coil, 722),
    flag("D011-加湿器进水阀", coil, 723),
    flag("D012-加湿器排水阀", coil, 724),
    flag("D04-加湿输出主开关", coil, 725),
    flag("D06-内机水盘排水泵", coil, 727),
    choice("过滤网提速标志复位", coil, 741, filter_reset),
    // Discrete inputs 0 .. 343; the alarm points stand between them.
    alarms(1, 104),
    choice("故障停机标志", discrete_input, 131, fault_stop),
    choice("ATS位置状态输入", discrete_input, 148, ats_position),
    choice("远程开关机干接点输入", discrete_input, 150, contact_state),
    choice("1#氟泵低液位开关输入", discrete_input, 181, liquid_level),
    alarms(105, 110),
    choice("2#氟泵低液位开关输入", discrete_input, 197, liquid_level),
    alarms(111, 166),
    // Holding registers 3 .. 127.
    number("开机延时设置", holding, 3),
    number("电压高限值", holding, 4),
    number("电压低限值", holding, 5),
    scaled("回风温度高限值", holding, 6, 10),
    scaled("回风温度低限值", holding, 7, 10),
    scaled("回风温度设定目标值", holding, 8, 10),
    scaled("回风湿度高限值", holding, 11, 10),
    scaled("回风湿度低限值", holding, 12, 10),
    scaled("回风湿度设定目标值", holding, 13, 10),
    scaled("压机喷淋开启压力回差设定值", holding, 27, 10),
    scaled("压机喷淋开启压力设定值", holding, 28, 10),
    scaled("喷淋防冻强制排水温度设定值", holding, 32, 10),
    scaled("压机最低运行环温设定值", holding, 33, 10),
    scaled("送风温度高限值", holding, 35, 10),
    scaled("送风温度低限值", holding, 36, 10),
    scaled("送风温度设定目标值", holding, 37, 10),
    choice("主板NTC功能选项设置", holding, 39, ntc_function),
    scaled("送风湿度高限值", holding, 41, 10),
    scaled("送风湿度低限值", holding, 42, 10),
    scaled("送风湿度修正值", holding, 43, 10),
    choice("开关机方式", holding, 64, start_source),
    choice("温度控制模式", holding, 65, control_air),
    choice("再启动动模式", holding, 66, restart_mode),
    scaled("EC风机控制模式", holding, 67, 10),
    number("EC风机正常额定转速", holding, 68),
    number("除湿风量百分比", holding, 69),
    number("过滤网堵塞提速间隔时间", holding, 70),
    number("恒定风压设定值", holding, 75),
    number("EC风机最低转速设定值", holding, 76),
    number("EC风机冷通道保护设定风速", holding, 77),
    number("压机启动低压报警屏蔽时间", holding, 79),
    number("设置压机最小运行时间", holding, 81),
    number("设置压机最小停运时间", holding, 82),
    scaled("温度比例带", holding, 113, 10),
    number("温度积分时间", holding, 115),
    number("湿度比例带", holding, 116),
    choice("一键MAX设定", holding, 117, close_open),
    number("湿度积分时间", holding, 118),
    scaled("送回风温差设定值", holding, 122, 10),
    // Holding registers 128 .. 252.
    scaled("EC风机待机转速", holding, 130, 10),
    number("制冷需求初始设定值", holding, 206),
    number("混合模式开启温差设定值", holding, 236),
    scaled("模式切换带宽温度设定值", holding, 237, 10),
    scaled("氟泵模式开启温差设定值", holding, 238, 10),
    scaled("吸气压力过低设定值", holding, 241, 10),
    scaled("吸气压力过高设定值", holding, 242, 10),
    scaled("排气压力过低设定值", holding, 243, 10),
    scaled("排气压力过高设定值", holding, 244, 10),
    number("CoWork值班机组数量设定值", holding, 250),
    choice("CoWork本机备用使能", holding, 251, no_yes),
    number("CoWork值班排序周期", holding, 252),
    // Holding registers 253 .. 309.
    choice("CoWork值班轮询模式", holding, 253, duty_rotation_mode),
    choice("CoWork值班轮询开关", holding, 254, duty_rotation),
    number("CoWork群控在线数量设定", holding, 255),
    scaled("远程启动开机温度设定值", holding, 305, 10),
    scaled("远程启动关机温度设定值", holding, 306, 10),
    number("远程启动关机延时设定值", holding, 307),
    // Input registers 1 .. 94.
    scaled("主板软件版本", input, 1, 100),
    scaled("1#扩展板软件版本", input, 2, 10),
    scaled("1#外机板软件版本", input, 3, 10),
    scaled("2#扩展板软件版本", input, 4, 10),
    scaled("2#外机板软件版本", input, 5, 10),
    scaled("当前电源电压", input, 6, 100),
    scaled("回风温度当前值", input, 7, 10),
    scaled("回风湿度当前值", input, 8, 10),
    scaled("送风温度当前值", input, 9, 10),
    scaled("送风湿度当前值", input, 10, 10),
    scaled("送回风温差值", input, 11, 10),
    scaled("主板NTC温度", input, 12, 10),
    scaled("1#室外温度", input, 13, 10),
    scaled("1#室外液管温度", input, 14, 10),
    scaled("2#室外温度", input, 15, 10),
    scaled("2#室外液管温度", input, 16, 10),
    scaled("外机过冷度1", input, 17, 10),
    scaled("外机过冷度2", input, 18, 10),
    number("滤网压差值", input, 19),
    number("风压压差值", input, 20),
    scaled("风机运行累计时间", input, 21, 2),
    number("1#内风机转速反馈", input, 22),
    number("1#内风机百分比", input, 23),
    number("1#内风机故障信息", input, 24),
    number("1#内风机功率", input, 25),
    number("2#内风机转速反馈", input, 27),
    number("2#内风机百分比", input, 28),
    number("2#内风机故障信息", input, 29),
    number("2#内风机功率", input, 30),
    scaled("最终室外温度", input, 41, 10),
    scaled("1#外风机压力", input, 45, 10),
    scaled("1#AC外风机运行频率", input, 46, 100),
    number("1#外风机1运行转速", input, 47),
    number("1#外风机1功率", input, 48),
    number("1号外风机1告警状态", input, 49),
    scaled("1#喷淋供水管压力", input, 50, 10),
    scaled("1#氟泵进口压力", input, 56, 10),
    scaled("1#氟泵出口压力", input, 57, 10),
    scaled("1#氟泵进出口压差", input, 58, 10),
    scaled("1号氟泵运行频率", input, 59, 100),
    number("1#氟泵功率", input, 60),
    scaled("1号氟泵电流有效值", input, 61, 100),
    number("1号氟泵告警状态", input, 62),
    scaled("1号氟泵模式累计时间", input, 63, 2),
    scaled("1号室外冷凝器进口排气温度", input, 64, 10),
    scaled("1号室外冷凝器排风温度", input, 65, 10),
    scaled("2#外风机压力", input, 67, 10),
    scaled("2#AC外风机运行频率", input, 68, 100),
    number("2#外风机1运行转速", input, 69),
    number("2号外风机1功率", input, 70),
    number("2号外风机1告警状态", input, 71),
    scaled("2#喷淋供水管压力", input, 72, 10),
    scaled("2#氟泵进口压力", input, 78, 10),
    scaled("2#氟泵出口压力", input, 79, 10),
    scaled("2#氟泵进出口压差", input, 80, 10),
    scaled("2号氟泵运行频率", input, 81, 100),
    number("2#氟泵功率", input, 82),
    scaled("2号氟泵电流有效值", input, 83, 100),
    number("2号氟泵告警状态", input, 84),
    scaled("2号氟泵模式累计时间", input, 85, 2),
    scaled("2号室外冷凝器进口排气温度", input, 86, 10),
    scaled("2号室外冷凝器排风温度", input, 87, 10),
    scaled("1号压缩机吸气温度A", input, 89, 10),
    scaled("1号压缩机吸气温度B", input, 90, 10),
    scaled("1号压缩机排气温度", input, 91, 10),
    scaled("1号压缩机吸气压力", input, 92, 10),
    scaled("1号压缩机排气压力", input, 93, 10),
    scaled("1号压缩机高低压差", input, 94, 10),
    // Input registers 95 .. 194.
    scaled("1号压缩机低压对应的饱和温度", input, 95, 10),
    scaled("1号压缩机高压对应的饱和温度", input, 96, 10),
    scaled("1号压缩机吸气过热度A", input, 97, 10),
    scaled("1号压缩机吸气过热度B", input, 98, 10),
    scaled("1号压缩机排气过热度", input, 99, 10),
    number("1号变频压机实际转速", input, 100),
    number("1号变频压机DC母线电压", input, 101),
    scaled("1号变频压机压缩机相电流RMS", input, 104, 10),
    scaled("1号变频压机IPM功率模块温度", input, 105, 10),
    number("1号变频压机故障状态1", input, 106),
    number("1号变频压机故障状态2", input, 107),
    number("1号变频压机故障状态3", input, 108),
    number("1号变频压机故障状态4", input, 109),
    scaled("1号压缩机运行累计时间", input, 110, 2),
    number("1号电子膨胀阀开度A", input, 111),
    number("1号电子膨胀阀开度B", input, 112),
    choice("1#氟泵压机当前模式", input, 113, pump_mode),
    scaled("1号外风机累计运行时间", input, 115, 2),
    scaled("2号外风机累计运行时间", input, 116, 2),
    scaled("2号压缩机吸气温度A", input, 119, 10),
    scaled("2号压缩机吸气温度B", input, 120, 10),
    scaled("2号压缩机排气温度", input, 121, 10),
    scaled("2号压缩机吸气压力", input, 122, 10),
    scaled("2号压缩机排气压力", input, 123, 10),
    scaled("2号压缩机高低压差", input, 124, 10),
    scaled("2号压缩机低压对应的饱和温度", input, 125, 10),
    scaled("2号压缩机高压对应的饱和温度", input, 126, 10),
    scaled("2号压缩机吸气过热度A", input, 127, 10),
    scaled("2号压缩机吸气过热度B", input, 128, 10),
    scaled("2号压缩机排气过热度", input, 129, 10),
    number("2号变频压机实际转速", input, 130),
    number("2号变频压机DC母线电压", input, 131),
    scaled("2号变频压机压缩机相电流RMS", input, 134, 10),
    scaled("2号变频压机IPM功率模块温度", input, 135, 10),
    number("2号变频压机故障状态1", input, 136),
    number("2号变频压机故障状态2", input, 137),
    number("2号变频压机故障状态3", input, 138),
    number("2号变频压机故障状态4", input, 139),
    scaled("2号压缩机运行累计时间", input, 140, 2),
    number("2号电子膨胀阀开度A", input, 141),
    number("2号电子膨胀阀开度B", input, 142),
    choice("2#氟泵压机当前模式", input, 143, pump_mode),
    scaled("加湿累计运行时间", input, 145, 2),
    scaled("电极式加湿器电流", input, 146, 100),
    scaled("电极式加湿器灌满电压", input, 147, 10),
    scaled("电加热1累计运行时间", input, 148, 2),
    scaled("电加热2累计运行时间", input, 149, 2),
    scaled("电加热3累计运行时间", input, 150, 2),
    number("制冷需求输出", input, 154),
    number("加热需求输出", input, 155),
    number("加湿需求输出", input, 156),
    number("除湿需求输出", input, 157),
    number("ATS-S1开关状态", input, 168),
    number("ATS-S2开关状态", input, 169),
    number("ATS-S1UAB线电压", input, 170),
    number("ATS-S1UBC线电压", input, 171),
    number("ATS-S1UCA线电压", input, 172),
    number("ATS-S2UAB线电压", input, 173),
    number("ATS-S2UBC线电压", input, 174),
    number("ATS-S2UCA线电压", input, 175),
    number("ATS工作模式", input, 176),
    number("ATS-S1电压状态", input, 177),
    number("ATS-S2电压状态", input, 178),
    pair("当前组合有功总电能", 181, 100),
    pair("电表A相电压", 183, 10000),
    pair("电表B相电压", 185, 10000),
    pair("电表C相电压", 187, 10000),
    pair("电表A相电流", 189, 10000),
    pair("电表B相电流", 191, 10000),
    pair("电表C相电流", 193, 10000),
    // Input registers 195 .. 196.
    pair("总有功功率", 195, 10000),
    // Input registers 328 .. 351: the fan array.
    number("阵列风机1反馈转速", input, 328),
    number("阵列风机2反馈转速", input, 329),
    number("阵列风机3反馈转速", input, 330),
    number("阵列风机4反馈转速", input, 331),
    number("阵列风机5反馈转速", input, 332),
    number("阵列风机6反馈转速", input, 333),
    number("阵列风机7反馈转速", input, 334),
    number("阵列风机8反馈转速", input, 335),
    number("阵列风机9反馈转速", input, 336),
    number("阵列风机10反馈转速", input, 337),
    number("阵列风机11反馈转速", input, 338),
    number("阵列风机12反馈转速", input, 339),
    number("阵列风机13反馈转速", input, 340),
    number("阵列风机14反馈转速", input, 341),
    number("阵列风机15反馈转速", input, 342),
    number("阵列风机16反馈转速", input, 343),
    number("阵列风机17反馈转速", input, 344),
    number("阵列风机18反馈转速", input, 345),
    number("阵列风机19反馈转速", input, 346),
    number("阵列风机20反馈转速", input, 347),
    number("阵列风机21反馈转速", input, 348),
    number("阵列风机22反馈转速", input, 349),
    number("阵列风机23反馈转速", input, 350),
    number("阵列风机24反馈转速", input, 351),
    // Input registers 649 .. 650: group control.
    number("Cowork在线机组总数量", input, 649),
    number("Cowork地址", input, 650),
};
// Other sources see the array declared without a length and cannot measure it, so the count is
// taken here, where the rows are known.
const std::size_t signal_row_count = std::size(signal_rows);

namespace {

// Tells whether render_row can draw the row from a single block copy. It tests what the chosen
// rendering relies on, so a new rendering needs a case here as well as there.
constexpr bool row_is_sound(const SignalRow& row)
{
    // An index of poll_block_count or more means that no block holds the address; the cases below
    // test this before they use the index on poll_blocks.
    const std::size_t block = block_of(row);
    switch (row.rendering) {
    case Rendering::flag:
        // As many bytes as items means one byte per bit, the same test by which BlockCopy::value
        // decides how to read.
        return block < poll_block_count && poll_blocks[block].bytes() == poll_blocks[block].count;
    case Rendering::number:
        // The reverse of the flag test: a register takes more than one byte, so a number row
        // pointed at a coil is refused.
        return block < poll_block_count && poll_blocks[block].bytes() != poll_blocks[block].count;
    case Rendering::quotient:
        // The builders leave 0 in an unused divisor, so this also catches a quotient row made
        // without one, which would divide by zero.
        return block < poll_block_count && row.divisor > 0;
    case Rendering::pair:
        // Both words are read from the same copy, so the second must lie in the same block as the
        // first: the pair at 193 needs 194 there too. A pair split over two blocks would read
        // outside the copy.
        return block < poll_block_count && block_of(row.space, row.address + 1u) == block &&
               row.divisor > 0;
    case Rendering::enumeration:
        // An empty list would turn each code into the invalid-code text.
        return block < poll_block_count && row.texts.texts != nullptr && row.texts.count > 0;
    case Rendering::alarms:
        // The range must hold at least one point: alarms(5, 5) stores 4 and 5 and passes,
        // alarms(5, 4) stores 4 and 4 and fails. The key must be null because the points' own
        // names are used.
        return row.key == nullptr && row.alarms.first < row.alarms.end;
    }
    // Reached only by a value that is none of the enumerators. With no default in the switch, a
    // compiler can warn when a new rendering has no case.
    return false;
}

// One unsound row fails the whole table; the build error does not say which row it was.
constexpr bool rows_are_sound()
{
    for (const SignalRow& row : signal_rows)
        if (!row_is_sound(row))
            return false;
    return true;
}

// Checks that block indices never fall from one row to the next. Equal neighbours are normal, and
// a block may be passed over if no row reads it.
constexpr bool rows_follow_the_poll()
{
    // Zero is the lowest index, so the first row may belong to whichever block it likes.
    std::size_t block = 0;
    for (const SignalRow& row : signal_rows) {
        if (block_of(row) < block)
            return false;
        // Becomes the lower bound for the next row.
        block = block_of(row);
    }
    return true;
}

// The alarm rows name every alarm point once, in table order.
constexpr bool alarm_ranges_cover_the_points()
{
    // The index of the first point not yet covered, which is where the next alarm row has to
    // begin.
    std::size_t next = 0;
    for (const SignalRow& row : signal_rows)
        if (row.rendering == Rendering::alarms) {
            // One comparison catches both faults: a larger first leaves a gap, a smaller one names
            // a point twice.
            if (row.alarms.first != next)
                return false;
            // The three alarm rows take this from 0 to 104, then 110, then 166.
            next = row.alarms.end;
        }
    // The loop alone would accept a table that stops early; this makes the last range end at
    // alarm_point_count, which is 166.
    return next == alarm_point_count;
}

}  // namespace

// Evaluated while compiling, so render_row can use a row's divisor and texts without testing them
// again.
static_assert(rows_are_sound(), "every row reads inside one poll block and has what its rendering needs");
// Keeps the single pass in GenJsonData complete, as it never goes back to a block.
static_assert(rows_follow_the_poll(), "rows stand in poll block order");
// RunCheckThreshold goes through alarm_points directly and not through these rows, so a point left
// out here could still be reported while the snapshot had no member for it.
static_assert(alarm_ranges_cover_the_points(), "alarm rows cover alarm_points in order");
