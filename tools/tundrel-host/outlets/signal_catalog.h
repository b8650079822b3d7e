#pragma once
// The unit's signals and alarm points with what the northbound outlets need
// besides the Chinese names: ASCII ids that stay the same from version to
// version (taken from where the unit keeps the value, not from the name),
// the quantity a name says, and the group a person looks for it in.

#include <cstdint>
#include <string>
#include <vector>

// What a signal measures. Every quantity has its row in quantity_forms
// (checked when compiling), and the signals get theirs from quantity_rules,
// both in signal_catalog.cpp: the one place a signal's unit is decided.
enum class Quantity : std::uint8_t {
    none,
    temperature,
    temperature_difference,  // differences and control bands: K
    humidity,
    humidity_band,
    pressure,             // bar
    pressure_difference,  // bar, refrigerant side
    air_pressure,         // Pa, filter and air-flow differences
    current,
    voltage,
    hours,  // run-time counters
    speed,  // rpm
    power,  // W
    power_kw,
    energy,  // kWh meter reading
    frequency,
    percent,
    superheat,            // superheat and subcooling: K, published before they had a unit
    ambient_temperature,  // °C, published before it had a unit
    code,                 // versions, status and fault codes: shown, never a statistic
    count_,  // not a quantity: how many there are
};

// How each outlet shows a quantity. Metric suffixes stay what they were when
// a series was first published: a new quantity on a series that had none
// keeps its plain name.
struct QuantityForm {
    Quantity quantity;
    const char* device_class;   // Home Assistant's, or nullptr
    const char* unit;           // as the unit shows it, or nullptr
    const char* state_class;    // Home Assistant's: "measurement", "total_increasing" or nullptr
    const char* metric_suffix;  // Prometheus base unit, "" when none
    double metric_scale;        // from the unit's number to the base unit
    int metric_decimals;        // decimals the scale adds (0.01: 2) or takes (100000: -5; 3600: none)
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
    bool numeric;       // rendered as a number, not as a text
    bool on_off;        // a coil or discrete input shown as 0 or 1
    int decimals;       // the precision the unit's map gives: 1 for a tenth
    std::vector<std::string> options;  // a text's possible values, snapshot_member::invalid_code last
    unsigned writable_max;  // highest raw value the map allows: 65535, or an option's code
};

// value rounded to decimals places (none when decimals is 0 or less than 0:
// then to tens, hundreds, ...), so that its shortest text is the decimal.
double rounded(double value, int decimals);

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

// The signal read from holding register address, or nullptr.
const CatalogSignal* holding_signal(unsigned address);

// The quantity the name says, by the first keyword it holds.
Quantity quantity_named(const std::string& name);
