#pragma once
// Compact JSON text appended to a caller's buffer, byte for byte what
// jsoncpp's stream writer gives with no indentation, 17 significant digits
// and UTF-8 emitted as it is: the event log writes hundreds of lines a round,
// and the library's writer, behind an ostream, costs more than the plug-in's
// whole round. Comments attached to values are not written (no value the
// tool writes carries any).

#include <json/value.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace json_text {

// Text built piece by piece, a line being some dozens of pieces: each costs
// a check of room and a copy, where a string's append is a call that checks
// more.
class Text {
public:
    void append(const char* text, std::size_t length)
    {
        if (static_cast<std::size_t>(limit_ - end_) < length)
            grow(length);
        if (length != 0)
            std::memcpy(end_, text, length);
        end_ += length;
    }
    Text& operator+=(char c)
    {
        if (end_ == limit_)
            grow(1);
        *end_++ = c;
        return *this;
    }
    Text& operator+=(std::string_view text)
    {
        append(text.data(), text.size());
        return *this;
    }
    // Room for length more bytes at the end, written in place and then
    // taken by commit(), which is given the end of what was written.
    char* room(std::size_t length)
    {
        if (static_cast<std::size_t>(limit_ - end_) < length)
            grow(length);
        return end_;
    }
    void commit(char* end) { end_ = end; }
    bool has_room(std::size_t length) const { return static_cast<std::size_t>(limit_ - end_) >= length; }
    std::string_view view() const { return {data_.get(), static_cast<std::size_t>(end_ - data_.get())}; }
    std::size_t size() const { return static_cast<std::size_t>(end_ - data_.get()); }
    void clear() { end_ = data_.get(); }

private:
    // Room for length more bytes, and at least twice what there was.
    void grow(std::size_t length);

    std::unique_ptr<char[]> data_;
    char* end_ = nullptr;
    char* limit_ = nullptr;
};

// How reals are written: as the library does (17 significant digits), or
// the shortest text that reads back as the same value (24.3 where the
// library writes 24.300000000000001).
enum class Reals { as_library, shortest };

// The texts of reals written lately, found again by the real's bits: a
// round writes each value of a signal three times (its report, its check,
// the snapshot), and a real's text costs several times more than finding
// it. Written as the library writes them.
class RealTexts {
public:
    void append(Text& out, double value);

private:
    struct Entry {
        std::uint64_t bits = 0;
        std::uint8_t length = 0;  // none yet: no real's text is empty
        char text[23];
    };
    void write_and_keep(Text& out, double value, Entry& entry);
    static constexpr unsigned hash_bits = 10;
    std::array<Entry, std::size_t{1} << hash_bits> entries_{};
};

void append(Text& out, const Json::Value& value, Reals reals = Reals::as_library);
void append(Text& out, const Json::Value& value, RealTexts& reals);
// A string, quoted and escaped.
void append_quoted(Text& out, const char* begin, const char* end);
// Numbers as the library writes values of their type.
void append_integer(Text& out, Json::Int64 value);
void append_integer(Text& out, Json::UInt64 value);
void append_real(Text& out, double value, Reals reals = Reals::as_library);

}  // namespace json_text

// Compact one-line JSON that keeps every double exactly.
std::string compact_json(const Json::Value& value);
