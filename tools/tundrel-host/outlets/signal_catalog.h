#pragma once
// The unit's signals and alarm points with what the northbound outlets need
// besides the Chinese names: ASCII ids that stay the same from version to
// version (taken from where the unit keeps the value, not from the name),
// the quantity a name says, and the group a person looks for it in.

#include <cstdint>
#include <string>
#include <vector>

// What a signal's name says it measures.
enum class Quantity : std::uint8_t {
    none,
    temperature,  // 温度, 温差: °C
    humidity,     // 湿度: %RH
    pressure,     // 压力: bar
    current,      // 电流: A
    voltage,      // 电压: V
    hours,        // 累计 (run-time counters): h
};

// How each outlet shows a quantity.
struct QuantityForm {
    Quantity quantity;
    const char* device_class;   // Home Assistant's, or nullptr
    const char* unit;           // as the unit shows it, or nullptr
    const char* metric_suffix;  // Prometheus base unit, "" when none
    double metric_scale;        // from the unit's number to the base unit
};

const QuantityForm& form_of(Quantity quantity);

// Where a person looks for a signal on the live page, in page order.
enum class Group : std::uint8_t {
    climate,     // temperatures and humidity
    setpoints,   // holding registers
    running,     // outputs, switches, states and run-time counters
    compressors,
    fans,
    other,
};

const char* group_title(Group group);

struct CatalogSignal {
    std::string name;  // member of the snapshot
    std::string id;    // "input_register_7": address space and Modbus address
    Quantity quantity;
    Group group;
    bool numeric;  // rendered as a number, not as a text
};

struct CatalogAlarm {
    std::string name;  // member of the snapshot and of "AlertArray"
    int number;        // 1 to 166, the reporting order
    std::string id;    // "alarm_12"
};

// Built once from the driver's tables.
class SignalCatalog {
public:
    static const SignalCatalog& instance();

    // Every signal but the alarm points, in render order.
    const std::vector<CatalogSignal>& signals() const { return signals_; }
    // Every alarm point, in reporting order.
    const std::vector<CatalogAlarm>& alarms() const { return alarms_; }

private:
    SignalCatalog();

    std::vector<CatalogSignal> signals_;
    std::vector<CatalogAlarm> alarms_;
};

// The quantity the name says, by the first keyword it holds.
Quantity quantity_named(const std::string& name);
