#include "text/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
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

// Texts are mostly runs that need no escape (names in UTF-8): looked
// through eight bytes at a time, by the usual exact bit tests for a byte
// below a bound or equal to one, and only a word that holds one, or a text
// shorter than a word, byte by byte.
using Word = std::uint64_t;

bool word_needs_escape(const char* at)
{
    constexpr Word ones = ~Word{0} / 255;
    constexpr Word highs = ones * 0x80;
    Word w = 0;
    std::memcpy(&w, at, sizeof w);
    const auto has_zero = [](Word v) { return ((v - ones) & ~v & highs) != 0; };
    return ((w - ones * 0x20) & ~w & highs) != 0 || has_zero(w ^ (ones * '"')) ||
           has_zero(w ^ (ones * '\\'));
}

const char* first_byte_to_escape(const char* c, const char* end)
{
    while (c != end && static_cast<unsigned char>(*c) >= 0x20 && *c != '"' && *c != '\\')
        ++c;
    return c;
}

const char* first_to_escape(const char* c, const char* end)
{
    constexpr std::ptrdiff_t word = sizeof(Word);
    if (end - c < word)
        return first_byte_to_escape(c, end);
    for (; end - c >= word; c += word)
        if (word_needs_escape(c))
            return first_byte_to_escape(c, c + word);
    // The last bytes, in the word that ends the text.
    return c != end && word_needs_escape(end - word) ? first_byte_to_escape(c, end) : end;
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
    // Whole numbers below 1e17 are written in full by "%.17g", as integers
    // are: the common case, and far cheaper so.
    constexpr double in_full = 1e17;
    if (value == std::trunc(value) && std::fabs(value) < in_full) {
        if (std::signbit(value) && value == 0)
            out += '-';
        append_number(out, static_cast<std::int64_t>(value));
        out += ".0";
        return;
    }
    char text[32];
    const auto result = reals == Reals::shortest
                            ? std::to_chars(text, text + sizeof text, value)
                            : std::to_chars(text, text + sizeof text, value, std::chars_format::general, 17);
    out.append(text, static_cast<std::size_t>(result.ptr - text));
    if (std::memchr(text, '.', result.ptr - text) == nullptr &&
        std::memchr(text, 'e', result.ptr - text) == nullptr)
        out += ".0";
}

void append_quoted(Text& out, const char* begin, const char* end)
{
    out += '"';
    const char* plain = begin;
    const char* c = begin;
    while (c != end) {
        c = first_to_escape(c, end);
        if (c == end)
            break;
        out.append(plain, static_cast<std::size_t>(c - plain));
        append_escaped(out, static_cast<unsigned char>(*c));
        plain = ++c;
    }
    out.append(plain, static_cast<std::size_t>(end - plain));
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
