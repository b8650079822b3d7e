#pragma once
// Texts of values as reports and log lines write them: numbers as printf's
// "%.*g" writes them in the C locale, reals and other JSON values as the
// JSON library's writer does; each without an allocation per text, as every
// rule of every round writes one.

#include <json/value.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace value_texts {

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

}  // namespace value_texts
