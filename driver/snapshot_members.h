#pragma once
// Members of the snapshot that are read by name outside the walk that renders
// it: the plug-in writes them (driver/snapshot.cpp, rows of
// driver/signal_table.cpp), tundrel-host reads them (its outlets, round
// lines and rule-file checks). tests/signal_table_test.cpp holds the signal
// names here to rows of the table.

namespace snapshot_member {

inline constexpr char alarm_states[] = "AlertArray";  // an object: each alarm point's flag
inline constexpr char update_time[] = "更新时间";      // the round's time, year-month-day h:m:s
// The value of an enumeration signal whose code its texts do not list.
inline constexpr char invalid_code[] = "无效值";

// Signals, rows of the signal table.
inline constexpr char unit_on_off[] = "开关机";
inline constexpr const char* unit_on_off_texts[] = {"关机", "开机"};  // its values, off first
inline constexpr char return_air_temperature[] = "回风温度当前值";
inline constexpr char return_air_humidity[] = "回风湿度当前值";
inline constexpr char supply_air_temperature[] = "送风温度当前值";
inline constexpr char supply_air_humidity[] = "送风湿度当前值";
inline constexpr char unit_firmware[] = "主板软件版本";  // the main board's version

inline constexpr const char* signals[] = {unit_on_off, return_air_temperature, return_air_humidity,
                                          supply_air_temperature, supply_air_humidity,
                                          unit_firmware};

}  // namespace snapshot_member
