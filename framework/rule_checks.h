#pragma once
// The decisions of the per-round rule evaluation, apart from the device
// template that walks the tables and calls the host.

#include "framework/rule_modes.h"
#include "framework/threshold_rule.h"
#include "host/bao_setting.h"

#include <json/value.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace rule_checks {

// Writes over derived the threshold id of a mode-1 signal id: its 4th byte
// becomes '6' and its 9th '1'. False, for nothing, for an id of fewer than
// nine bytes.
bool derive_threshold_id(const std::string& signal_id, std::string& derived);
inline bool threshold_id_derivable(const std::string& signal_id) { return signal_id.size() >= 9; }

// A snapshot value as a mode-1 analogue value: numbers as such, booleans as
// 1 or 0; nothing for null, texts, arrays and objects.
std::optional<float> analog_value(const Json::Value& value);
// A snapshot value as a mode-5 value: numbers only.
std::optional<float> number_value(const Json::Value& value);

// Whether one of the setting's enabled tests asks for a report of value at
// now (seconds since the epoch).
bool ao_report_due(const BAOSettingRecord& setting, float value, std::int64_t now);

// Outcome of a mode-3 comparison word between a snapshot value and a
// threshold, by the JSON library's ordering; nothing for an unknown word.
std::optional<bool> compare(std::string_view word, const Json::Value& value, float threshold);
bool compare(rule_modes::Comparison comparison, const Json::Value& value, float threshold);

// The state of a limit after seeing v: it trips at its threshold and clears
// at its recover value.
// Inline: every limit of every round asks.
inline bool next_active(const threshold_rule& rule, float v, bool upper)
{
    if (!rule.active)
        return upper ? v >= rule.threshold : v <= rule.threshold;
    return !(upper ? v <= rule.recover : v >= rule.recover);
}

// Texts of numbers as printf's "%.*g" writes them in the C locale, kept by
// value and precision: the same numbers come back within a round (a value
// with an upper and a lower limit) and round after round (thresholds,
// values that did not change), and printing one costs tens of times what
// finding it costs. Holds nothing until first asked.
class NumberTexts {
public:
    // The text of value to precision significant digits (1 to 17); it
    // stays until the next call.
    std::string_view text(double value, int precision);
    // As text, for numbers that mostly change from round to round (values
    // written whole): only the last is kept, apart from the others, which
    // they would push out, or room as large again for them.
    std::string_view last_text(double value, int precision);

private:
    struct Slot {
        std::uint64_t bits = 0;
        std::uint8_t precision = 0;  // 0: empty
        std::uint8_t length = 0;
        char text[24];  // "%.17g" writes at most 24 characters
    };
    __attribute__((noinline)) static void print(Slot& slot, double value, std::uint64_t bits,
                                                int precision);
    std::vector<Slot> slots_;
    Slot last_;
};

// Significant digits of a float in reports: boost::lexical_cast writes a
// float with "%.*g" at max_digits10, infinities and NaNs as [-]inf and
// [-]nan, as printf and to_chars do too.
constexpr int float_digits = std::numeric_limits<float>::max_digits10;

// Whether the JSON library writes value as real_text does.
inline bool written_as_real(const Json::Value& value)
{
    return value.type() == Json::realValue && std::isfinite(value.asDouble());
}
// A finite real as the JSON library's writer writes it: "%.17g", then ".0"
// when that shows neither a point nor an exponent; written in text.
std::string_view real_text(double real, NumberTexts& numbers, char (&text)[32]);

// Writes values as the JSON library's stream output does, but with one
// writer and one text for many values: the library's stream output builds
// and configures a new writer for every value. Reports write finite reals
// through real_text instead.
class JsonTextWriter {
public:
    JsonTextWriter();
    ~JsonTextWriter();
    JsonTextWriter(const JsonTextWriter&) = delete;
    JsonTextWriter& operator=(const JsonTextWriter&) = delete;

    // The text of value; it stays until the next call.
    std::string_view text_of(const Json::Value& value);

private:
    // Appends what is written to a text that keeps its storage.
    class TextSink : public std::streambuf {
    public:
        std::string text;

    protected:
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int_type overflow(int_type c) override;
    };

    TextSink sink_;
    std::ostream stream_;
    std::unique_ptr<Json::StreamWriter> writer_;
};

// Writes over message the message of a limit after seeing the value whose
// text is value_text: empty when the limit is not active.
void limit_message(bool active, float threshold, std::string_view value_text, bool upper,
                   NumberTexts& numbers, std::string& message);

// The log line of a mode-3 rule, line feed included, written in line (whose
// size only grows).
std::string_view comparison_line(std::string_view signal, const std::string& alarm_id,
                                 std::string_view word, int level, std::string_view value_text,
                                 float threshold, NumberTexts& numbers, std::string& line);

}  // namespace rule_checks
