#include "framework/value_text.h"

#include <json/writer.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

namespace value_texts {

namespace {

// Powers of ten, each exact in a double.
constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                    1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17,
                                    1e18, 1e19, 1e20, 1e21, 1e22};

// "%.*g" of a value that printf writes without an exponent, and whose
// digits up to the last one printed are exact in a double: the value times
// a power of ten, rounded to an integer as printf rounds (to nearest, ties
// to even). Most signal values are such, being registers or registers over
// a divisor in single precision. Nothing for any other value.
std::optional<std::string_view> fixed_text(double value, int precision, char (&text)[32])
{
    const double magnitude = std::fabs(value);
    if (precision < 1 || precision > 17 || !(magnitude >= 1e-4) || !(magnitude < powers_of_ten[precision]))
        return std::nullopt;
    // The exponent printf decides on, before rounding. The doubles nearest
    // 0.1 to 0.0001 lie above them, so no value below one of them passes.
    constexpr double tenths[] = {1, 1e-1, 1e-2, 1e-3, 1e-4};
    int exponent = 0;
    if (magnitude < 1)
        for (exponent = -1; exponent > -4 && magnitude < tenths[-exponent];)
            --exponent;
    else
        while (exponent + 1 < precision && magnitude >= powers_of_ten[exponent + 1])
            ++exponent;
    int decimals = precision - 1 - exponent;
    const double scale = powers_of_ten[decimals];
    const double scaled = magnitude * scale;
    if (std::fma(magnitude, scale, -scaled) != 0)
        return std::nullopt;
    std::uint64_t digits = static_cast<std::uint64_t>(std::nearbyint(scaled));
    if (digits >= static_cast<std::uint64_t>(powers_of_ten[precision])) {
        // Rounded up to the next power of ten: one decimal fewer.
        if (exponent + 1 >= precision)
            return std::nullopt;
        digits /= 10;
        --decimals;
    }
    // %g drops trailing zeros of the fraction, and a point left bare. Up to
    // nine digits, 32-bit arithmetic does.
    char written[24];
    std::to_chars_result written_end;
    if (digits <= 0xffffffffu) {
        std::uint32_t short_digits = static_cast<std::uint32_t>(digits);
        while (decimals > 0 && short_digits % 10 == 0) {
            short_digits /= 10;
            --decimals;
        }
        written_end = std::to_chars(written, written + sizeof written, short_digits);
    } else {
        while (decimals > 0 && digits % 10 == 0) {
            digits /= 10;
            --decimals;
        }
        written_end = std::to_chars(written, written + sizeof written, digits);
    }
    const int count = static_cast<int>(written_end.ptr - written);
    char* at = text;
    if (std::signbit(value))
        *at++ = '-';
    if (count > decimals) {
        const int whole = count - decimals;
        std::memcpy(at, written, static_cast<std::size_t>(whole));
        at += whole;
        if (decimals > 0) {
            *at++ = '.';
            std::memcpy(at, written + whole, static_cast<std::size_t>(decimals));
            at += decimals;
        }
    } else {
        // Below one: zeros between the point and the digits.
        *at++ = '0';
        *at++ = '.';
        for (int zero = count; zero < decimals; ++zero)
            *at++ = '0';
        std::memcpy(at, written, static_cast<std::size_t>(count));
        at += count;
    }
    return std::string_view(text, static_cast<std::size_t>(at - text));
}

// printf's "%.*g" in the C locale, as std::to_chars writes it for a given
// precision, without printf's format parsing and multi-precision digits.
std::string_view general_text(double value, int precision, char (&text)[32])
{
    // A whole number below 10^precision is printed as the integer it is:
    // most registers hold one.
    const double magnitude = std::fabs(value);
    if (precision >= 1 && precision <= 17 && magnitude >= 1 && magnitude < powers_of_ten[precision] &&
        magnitude < 9007199254740992.0) {
        const std::int64_t whole = static_cast<std::int64_t>(value);
        if (static_cast<double>(whole) == value) {
            // In 32 bits where it fits: the 64-bit digits cost several times more.
            const std::to_chars_result end =
                whole >= INT32_MIN && whole <= INT32_MAX
                    ? std::to_chars(text, text + sizeof text, static_cast<std::int32_t>(whole))
                    : std::to_chars(text, text + sizeof text, whole);
            return std::string_view(text, static_cast<std::size_t>(end.ptr - text));
        }
    }
    if (const std::optional<std::string_view> fixed = fixed_text(value, precision, text))
        return *fixed;
    const std::to_chars_result end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, precision);
    return std::string_view(text, static_cast<std::size_t>(end.ptr - text));
}

}  // namespace

std::string_view NumberTexts::text(double value, int precision)
{
    // Enough slots for every value and limit of a large site, so that few
    // numbers of a round push each other out.
    constexpr unsigned slot_bits = 9;
    if (slots_.empty())
        slots_.resize(std::size_t{1} << slot_bits);
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint64_t hash = (bits ^ (bits >> 29) ^ static_cast<std::uint64_t>(precision)) *
                               0x9e3779b97f4a7c15ull;
    Slot& slot = slots_[static_cast<std::size_t>(hash >> (64 - slot_bits))];
    if (slot.precision != precision || slot.bits != bits)
        print(slot, value, bits, precision);
    return std::string_view(slot.text, slot.length);
}

std::string_view NumberTexts::last_text(double value, int precision)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if (last_.precision != precision || last_.bits != bits)
        print(last_, value, bits, precision);
    return std::string_view(last_.text, last_.length);
}

// Apart from text(), so that finding a kept text, what most calls do, stays
// a short function.
void NumberTexts::print(Slot& slot, double value, std::uint64_t bits, int precision)
{
    char text[32];
    const std::string_view printed = general_text(value, precision, text);
    std::memcpy(slot.text, printed.data(), printed.size());
    slot.length = static_cast<std::uint8_t>(printed.size());
    slot.bits = bits;
    slot.precision = static_cast<std::uint8_t>(precision);
}

// The library's stream output writes with a default-configured builder's writer.
JsonTextWriter::JsonTextWriter()
    : stream_(&sink_), writer_(Json::StreamWriterBuilder().newStreamWriter())
{
}

JsonTextWriter::~JsonTextWriter() = default;

std::string_view real_text(double real, NumberTexts& numbers, char (&text)[32])
{
    const std::string_view digits = numbers.last_text(real, 17);
    std::memcpy(text, digits.data(), digits.size());
    std::size_t size = digits.size();
    bool bare = true;
    for (const char c : digits)
        if (c == '.' || c == 'e') {
            bare = false;
            break;
        }
    if (bare) {
        std::memcpy(text + size, ".0", 2);
        size += 2;
    }
    return std::string_view(text, size);
}

std::string_view JsonTextWriter::text_of(const Json::Value& value)
{
    sink_.text.clear();
    writer_->write(value, &stream_);
    return sink_.text;
}

std::streamsize JsonTextWriter::TextSink::xsputn(const char* s, std::streamsize n)
{
    text.append(s, static_cast<std::size_t>(n));
    return n;
}

JsonTextWriter::TextSink::int_type JsonTextWriter::TextSink::overflow(int_type c)
{
    if (!traits_type::eq_int_type(c, traits_type::eof()))
        text.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
}

}  // namespace value_texts
