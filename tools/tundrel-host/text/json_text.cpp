#include "text/json_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

namespace json_text {

void Text::grow(std::size_t length)
{
    const std::size_t used = size();
    const std::size_t capacity = static_cast<std::size_t>(limit_ - data_.get());
    const std::size_t wanted = std::max({2 * capacity, used + length, std::size_t{256}});
    std::unique_ptr<char[]> data(new char[wanted]);
    if (used != 0)
        std::memcpy(data.get(), data_.get(), used);
    data_ = std::move(data);
    end_ = data_.get() + used;
    limit_ = data_.get() + wanted;
}

namespace {

// Texts are mostly ones that need no escape (names in UTF-8): tested and
// copied eight bytes at a time, with the usual exact bit tests for a byte
// below a bound or equal to one: a byte is escaped where it is below 0x20 or
// a quote (so, its bit 1 flipped, at most 0x20) or a backslash.
using Word = std::uint64_t;

bool needs_escape(Word w)
{
    constexpr Word ones = ~Word{0} / 255;
    constexpr Word highs = ones * 0x80;
    if ((w & highs) == highs)  // all of a name's CJK bytes, tested at once
        return false;
    const Word quote_flipped = w ^ (ones * 2);
    const Word backslash_zero = w ^ (ones * '\\');
    return (((quote_flipped - ones * 0x21) & ~quote_flipped) | ((backslash_zero - ones) & ~backslash_zero)) &
           highs;
}

bool byte_needs_escape(char c) { return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\'; }

template <typename Part>
Part load(const char* at)
{
    Part part = 0;
    std::memcpy(&part, at, sizeof part);
    return part;
}

template <typename Part>
void store(char* at, Part part)
{
    std::memcpy(at, &part, sizeof part);
}

// Copies the text to `to` when none of its bytes needs an escape; false,
// with `to` written over in part, when one does. A text of more than a word
// ends with the word that ends it, and one of four to eight bytes is two
// overlapping halves: bytes seen twice change no test.
bool copy_if_plain(char* to, const char* c, std::size_t length)
{
    constexpr std::size_t word = sizeof(Word);
    if (length >= word) {
        const char* last = c + length - word;
        for (; c < last; c += word, to += word) {
            const Word w = load<Word>(c);
            if (needs_escape(w))
                return false;
            store(to, w);
        }
        const Word w = load<Word>(last);
        if (needs_escape(w))
            return false;
        store(to - (c - last), w);
        return true;
    }
    using Half = std::uint32_t;
    if (length >= sizeof(Half)) {
        const Half first = load<Half>(c);
        const Half end = load<Half>(c + length - sizeof(Half));
        if (needs_escape(first | Word{end} << 32))
            return false;
        store(to, first);
        store(to + length - sizeof(Half), end);
        return true;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (byte_needs_escape(c[i]))
            return false;
        to[i] = c[i];
    }
    return true;
}

const char* first_byte_to_escape(const char* c, const char* end)
{
    while (c != end && !byte_needs_escape(*c))
        ++c;
    return c;
}

void append_escaped(Text& out, unsigned char c)
{
    static const char hex[] = "0123456789abcdef";
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default: {
        const char code[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(code, sizeof code);
    }
    }
}

template <typename Number>
void append_number(Text& out, Number value)
{
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, static_cast<std::size_t>(result.ptr - text));
}

}  // namespace

void append_integer(Text& out, Json::Int64 value) { append_number(out, value); }
void append_integer(Text& out, Json::UInt64 value) { append_number(out, value); }

namespace {

// Five to each power whose product with a mantissa may still fit in 64 bits.
constexpr auto powers_of_five = [] {
    std::array<std::uint64_t, 28> powers{};
    powers[0] = 1;
    for (std::size_t i = 1; i < powers.size(); ++i)
        powers[i] = powers[i - 1] * 5;
    return powers;
}();

// "%.17g" of a real that is mantissa / 2^k with mantissa * 5^k within 64
// bits, then ".0" where that leaves no mark of a real: that integer holds
// its exact decimal digits, k of them after the point. Every float widened
// to a double in a register's range is such a real, and this is several
// times cheaper than the library's conversion at a given precision. Writes
// at most 32 bytes at to and gives their end; null for a real of another
// kind.
char* exact_real(char* to, double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = static_cast<int>(bits >> 52 & 0x7FF);
    int fraction = 1075 - biased;
    if (biased == 0 || fraction <= 0)
        return nullptr;
    std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | std::uint64_t{1} << 52;
    const int zeros = std::min(__builtin_ctzll(mantissa), fraction);
    mantissa >>= zeros;
    fraction -= zeros;
    std::uint64_t exact = 0;
    if (fraction == 0 || fraction >= static_cast<int>(powers_of_five.size()) ||
        __builtin_mul_overflow(mantissa, powers_of_five[fraction], &exact))
        return nullptr;

    char* out = to;
    if (bits >> 63 != 0)
        *out++ = '-';
    // The digits one place on: the first moves left when the point or the
    // exponent comes after it.
    char* digits = out + 1;
    int length = static_cast<int>(std::to_chars(digits, digits + 20, exact).ptr - digits);
    int exponent = length - 1 - fraction;  // of the first digit
    if (length > 17) {
        // To 17 digits, half to even, as printf rounds.
        const bool up = digits[17] > '5' ||
                        (digits[17] == '5' && (std::find_if(digits + 18, digits + length,
                                                            [](char d) { return d != '0'; }) != digits + length ||
                                               (digits[16] - '0') % 2 != 0));
        length = 17;
        int i = 16;
        for (; up && i >= 0 && digits[i] == '9'; --i)
            digits[i] = '0';
        if (up && i >= 0)
            ++digits[i];
        else if (up) {
            digits[0] = '1';
            ++exponent;
        }
    }
    while (length > 1 && digits[length - 1] == '0')
        --length;

    if (exponent >= 0 && exponent < 17) {
        if (length <= exponent + 1) {
            out = std::copy(digits, digits + length, out);
            out = std::fill_n(out, exponent + 1 - length, '0');
            *out++ = '.';
            *out++ = '0';
            return out;
        }
        std::copy(digits, digits + exponent + 1, out);
        out[exponent + 1] = '.';
        return out + length + 1;
    }
    if (exponent < 0 && exponent >= -4) {
        char* first = out + 1 - exponent;  // after "0." and the zeros
        std::memmove(first, digits, static_cast<std::size_t>(length));
        out[0] = '0';
        out[1] = '.';
        std::fill(out + 2, first, '0');
        return first + length;
    }
    out[0] = digits[0];
    if (length > 1) {
        out[1] = '.';
        out += length + 1;
    } else
        ++out;
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    if (std::abs(exponent) < 10)
        *out++ = '0';
    return std::to_chars(out, out + 3, std::abs(exponent)).ptr;
}

}  // namespace

// As "%.17g", then ".0" where that leaves no mark of a real; no text for
// non-finite values in JSON, so the library's stand-ins.
void append_real(Text& out, double value, Reals reals)
{
    if (std::isnan(value)) {
        out += "null";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-1e+9999" : "1e+9999";
        return;
    }
    char* to = out.room(32);
    // Whole numbers below 1e17 are written in full by "%.17g", as integers
    // are: the common case, and far cheaper so.
    constexpr double in_full = 1e17;
    if (value == std::trunc(value) && std::fabs(value) < in_full) {
        char* end = to;
        if (std::signbit(value) && value == 0)
            *end++ = '-';
        end = std::to_chars(end, to + 32, static_cast<std::int64_t>(value)).ptr;
        *end++ = '.';
        *end++ = '0';
        out.commit(end);
        return;
    }
    char* end = reals == Reals::as_library ? exact_real(to, value) : nullptr;
    if (end == nullptr) {
        end = reals == Reals::shortest
                  ? std::to_chars(to, to + 30, value).ptr
                  : std::to_chars(to, to + 30, value, std::chars_format::general, 17).ptr;
        if (std::memchr(to, '.', end - to) == nullptr && std::memchr(to, 'e', end - to) == nullptr) {
            *end++ = '.';
            *end++ = '0';
        }
    }
    out.commit(end);
}

void append_quoted(Text& out, const char* begin, const char* end)
{
    const auto length = static_cast<std::size_t>(end - begin);
    char* to = out.room(length + 2);
    *to = '"';
    if (copy_if_plain(to + 1, begin, length)) {
        to[length + 1] = '"';
        out.commit(to + length + 2);
        return;
    }
    out.commit(to + 1);
    for (const char* c = begin;;) {
        const char* plain_end = first_byte_to_escape(c, end);
        out.append(c, static_cast<std::size_t>(plain_end - c));
        if (plain_end == end)
            break;
        append_escaped(out, static_cast<unsigned char>(*plain_end));
        c = plain_end + 1;
    }
    out += '"';
}

void append(Text& out, const Json::Value& value, Reals reals)
{
    switch (value.type()) {
    case Json::nullValue: out += "null"; break;
    case Json::intValue: append_integer(out, value.asLargestInt()); break;
    case Json::uintValue: append_integer(out, value.asLargestUInt()); break;
    case Json::realValue: append_real(out, value.asDouble(), reals); break;
    case Json::booleanValue: out += value.asBool() ? "true" : "false"; break;
    case Json::stringValue: {
        const char* begin = nullptr;
        const char* end = nullptr;
        if (value.getString(&begin, &end))
            append_quoted(out, begin, end);
        break;
    }
    case Json::arrayValue: {
        // Walked rather than indexed (each index is a look-up); an index
        // never set reads as null, as the library writes it.
        out += '[';
        Json::ArrayIndex next = 0;
        const auto end = value.end();
        for (auto element = value.begin(); element != end; ++element, ++next) {
            for (; next < element.index(); ++next)
                out += next > 0 ? ",null" : "null";
            if (next > 0)
                out += ',';
            append(out, *element, reals);
        }
        out += ']';
        break;
    }
    case Json::objectValue: {
        // Members in the map's order, which is the order the library's
        // writer sorts them in.
        out += '{';
        const auto begin = value.begin();
        const auto end = value.end();
        for (auto member = begin; member != end; ++member) {
            if (member != begin)
                out += ',';
            const char* name_end = nullptr;
            const char* name = member.memberName(&name_end);
            append_quoted(out, name, name_end);
            out += ':';
            append(out, *member, reals);
        }
        out += '}';
        break;
    }
    }
}

}  // namespace json_text
