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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json_text {

__attribute__((noinline)) void Text::grow(std::size_t length)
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

#if defined(__SSE2__)
// Sixteen bytes at a time where the machine has the instructions for it.
bool plain(__m128i bytes)
{
    const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
    // Below 0x20: nothing is left when 0x1F is taken away, saturating.
    const __m128i control = _mm_cmpeq_epi8(_mm_subs_epu8(bytes, _mm_set1_epi8(0x1F)), _mm_setzero_si128());
    return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)) == 0;
}
#endif

// Copies the text to `to` when none of its bytes needs an escape; false,
// with `to` written over in part, when one does. A text of more than a word
// ends with the word that ends it, and one of four to eight bytes is two
// overlapping halves: bytes seen twice change no test.
bool copy_if_plain(char* to, const char* c, std::size_t length)
{
    constexpr std::size_t word = sizeof(Word);
#if defined(__SSE2__)
    constexpr std::size_t block = sizeof(__m128i);
    if (length >= block) {
        const char* last = c + length - block;
        for (; c < last; c += block, to += block) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
            if (!plain(bytes))
                return false;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
        }
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last));
        if (!plain(bytes))
            return false;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to - (c - last)), bytes);
        return true;
    }
    if (length >= word) {
        const Word first = load<Word>(c);
        const Word end = load<Word>(c + length - word);
        if (!plain(_mm_set_epi64x(static_cast<long long>(end), static_cast<long long>(first))))
            return false;
        store(to, first);
        store(to + length - word, end);
        return true;
    }
#else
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
#endif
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

// Levels and sequence numbers, most of the integers a round writes, are
// below 100: two digits are written without the general conversion.
void append_integer(Text& out, Json::Int64 value)
{
    if (value < 0 || value >= 100) {
        append_number(out, value);
        return;
    }
    char* to = out.room(2);
    if (value >= 10)
        *to++ = static_cast<char>('0' + value / 10);
    *to++ = static_cast<char>('0' + value % 10);
    out.commit(to);
}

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

namespace {

// The rest of a text that has a byte to escape, from `to`, where the part
// copied before the byte was found is written over: rare, so kept out of
// the common path's way.
__attribute__((noinline)) void append_escaping(Text& out, char* to, const char* begin, const char* end)
{
    out.commit(to);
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

__attribute__((noinline)) void append_quoted_with_room(Text& out, const char* begin, const char* end)
{
    out.room(static_cast<std::size_t>(end - begin) + 2);
    append_quoted(out, begin, end);
}

}  // namespace

// Anything but a plain text with room for it goes elsewhere, out of the
// common path's way.
void append_quoted(Text& out, const char* begin, const char* end)
{
    const auto length = static_cast<std::size_t>(end - begin);
    if (!out.has_room(length + 2))
        return append_quoted_with_room(out, begin, end);
    char* to = out.room(length + 2);
    *to = '"';
    if (!copy_if_plain(to + 1, begin, length))
        return append_escaping(out, to + 1, begin, end);
    to[length + 1] = '"';
    out.commit(to + length + 2);
}

namespace {

template <typename WriteReal>
void append_value(Text& out, const Json::Value& value, const WriteReal& write_real)
{
    switch (value.type()) {
    case Json::nullValue: out += "null"; break;
    case Json::intValue: append_integer(out, value.asLargestInt()); break;
    case Json::uintValue: append_integer(out, value.asLargestUInt()); break;
    case Json::realValue: write_real(out, value.asDouble()); break;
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
            append_value(out, *element, write_real);
        }
        out += ']';
        break;
    }
    case Json::objectValue: {
        // Members in the map's order, which is the order the library's
        // writer sorts them in.
        out += '{';
        const auto end = value.end();
        bool first = true;  // a flag, where comparing iterators is a call
        for (auto member = value.begin(); member != end; ++member) {
            if (!first)
                out += ',';
            first = false;
            const char* name_end = nullptr;
            const char* name = member.memberName(&name_end);
            append_quoted(out, name, name_end);
            out += ':';
            append_value(out, *member, write_real);
        }
        out += '}';
        break;
    }
    }
}

}  // namespace

void append(Text& out, const Json::Value& value, Reals reals)
{
    append_value(out, value, [reals](Text& to, double real) { append_real(to, real, reals); });
}

void append(Text& out, const Json::Value& value, RealTexts& reals)
{
    append_value(out, value, [&reals](Text& to, double real) { reals.append(to, real); });
}

void RealTexts::append(Text& out, double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    Entry& entry = entries_[(bits * 0x9E3779B97F4A7C15u) >> (64 - hash_bits)];
    if (entry.bits != bits || entry.length == 0 || !out.has_room(sizeof entry.text))
        return write_and_keep(out, value, entry);
    // A copy of a fixed length is a few moves; the text's own end is then
    // taken.
    char* to = out.room(sizeof entry.text);
    std::memcpy(to, entry.text, sizeof entry.text);
    out.commit(to + entry.length);
}

// Apart, so that finding a text again saves no registers.
__attribute__((noinline)) void RealTexts::write_and_keep(Text& out, double value, Entry& entry)
{
    const std::size_t before = out.size();
    append_real(out, value);
    const std::string_view text = out.view().substr(before);
    if (text.size() > sizeof entry.text)
        return;
    std::memcpy(&entry.bits, &value, sizeof entry.bits);
    entry.length = static_cast<std::uint8_t>(text.size());
    std::memcpy(entry.text, text.data(), text.size());
}

}  // namespace json_text

std::string compact_json(const Json::Value& value)
{
    json_text::Text text;
    json_text::append(text, value);
    return std::string(text.view());
}
