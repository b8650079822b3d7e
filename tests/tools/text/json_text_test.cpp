// The event log's JSON text against the library writer it stands in for:
// the same bytes for every kind of value, including the awkward ones; and a
// call's arguments written as they are passed against the call kept of them.
#include "tools/tundrel-host/hosting/event_log.h"
#include "tools/tundrel-host/text/json_text.h"

#include <json/writer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

namespace {

std::string library_text(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["precision"] = 17;
    builder["emitUTF8"] = true;
    const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    std::ostringstream out;
    writer->write(value, &out);
    return out.str();
}

std::string our_text(const Json::Value& value)
{
    json_text::Text text;
    text += "prefix ";  // appended, never overwritten
    json_text::append(text, value);
    return std::string(text.view().substr(7));
}

// The same through a cache of reals' texts, which must never give a text
// other than the one it stands for, found again or not.
std::string cached_text(json_text::RealTexts& reals, const Json::Value& value)
{
    json_text::Text text;
    text += "prefix ";
    json_text::append(text, value, reals);
    return std::string(text.view().substr(7));
}

Json::Value hard_cases()
{
    Json::Value all(Json::arrayValue);
    const std::string texts[] = {
        "",
        "plain",
        "quote \" backslash \\ slash /",
        std::string("nul \0 inside", 12),
        "\x01\x08\x09\x0a\x0b\x0c\x0d\x1b\x1f\x20\x7f",
        "防浪涌脱扣报警 ±°C \xf0\x9f\x98\x80",
        "\xff\xfe invalid UTF-8 \xc3",
        "\"",
        "防浪涌\"脱扣\\报警\n",
    };
    for (const std::string& text : texts)
        all.append(text);
    // Each byte that marks a word as one to look through, and its
    // neighbours that do not, at every place in and across eight-byte words,
    // in texts of every length around one and two words and their halves,
    // among ASCII and among bytes of CJK characters, up to lengths of
    // several sixteen-byte blocks.
    for (const char mark : {'"', '\\', '\x1f', '\0', ' ', '!', '#', '[', ']', '\x7f', '\x80', '\xe6'})
        for (const char fill : {'a', '\xe6'})
            for (std::size_t length = 1; length <= 50; ++length)
                for (std::size_t at = 0; at < length; ++at) {
                    std::string text(length, fill);
                    text[at] = mark;
                    all.append(text);
                }
    const double reals[] = {
        0.0, -0.0, 1.0, -1.0, 0.1, 1e21, 1e22, 1e-7, 123456789012345678.0, 1e100, -2.5e-300,
        5e-324, std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), static_cast<double>(23.7f), 100.0, -123.0, 1e16, 1e17, -1e17,
        99999999999999984.0, 4503599627370497.0, 9007199254740993.0, 0.5, -1.5,
        // Exact in 64-bit digits: fixed and exponent forms, 18 and 19
        // digits rounded to 17 (3 and 5 / 2^24 are ties, to even), and a
        // sum too long for them.
        488.6300048828125, -0.75, 0.0001220703125, 3.0517578125e-05, 9.5367431640625e-07,
        7.450580596923828125e-09, 3 / 16777216.0, -5 / 16777216.0, 1.0000000000000002,
    };
    for (double real : reals)
        all.append(real);
    all.append(std::numeric_limits<Json::Int64>::min());
    all.append(std::numeric_limits<Json::Int64>::max());
    all.append(std::numeric_limits<Json::UInt64>::max());
    all.append(Json::Value(std::numeric_limits<Json::UInt>::max()));
    all.append(0);
    all.append(-1);
    all.append(true);
    all.append(false);
    all.append(Json::Value());
    all.append(Json::Value(Json::stringValue));
    all.append(Json::Value(Json::arrayValue));
    all.append(Json::Value(Json::objectValue));
    Json::Value sparse(Json::arrayValue);
    sparse[3] = 1;
    sparse[5] = "x";
    all.append(sparse);
    Json::Value object(Json::objectValue);
    object["b"] = 1;
    object["a"] = Json::Value(Json::arrayValue);
    object["ab"] = "x";
    object["A"] = 0.5;
    object[""] = Json::Value();
    object["温度"] = -0.0;
    object["\xc3\xa9"] = "é";
    object[std::string("k\0ey", 4)] = "nul in a key";
    object["q\"\n"] = object;  // nested, with keys that need escapes
    all.append(object);
    return all;
}

TEST(json_text, writes_what_the_library_writes)
{
    const Json::Value all = hard_cases();
    json_text::RealTexts reals;
    for (const Json::Value& value : all) {
        EXPECT_EQ(our_text(value), library_text(value)) << library_text(value);
        EXPECT_EQ(cached_text(reals, value), library_text(value)) << library_text(value);
    }
    EXPECT_EQ(our_text(all), library_text(all));
    EXPECT_EQ(cached_text(reals, all), library_text(all));

    // Reals of every kind the plug-in hands out: floats widened, doubles
    // from any bits, the integers near where "%.17g" turns to exponents, and
    // short mantissas over every fraction that 64-bit digits hold and more.
    std::mt19937_64 random(14);
    std::vector<double> written;  // each written again later, found or pushed out by then
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t bits = random();
        double real = 0;
        std::memcpy(&real, &bits, sizeof real);
        float narrow = 0;
        std::memcpy(&narrow, &bits, sizeof narrow);
        for (const double value : {real, static_cast<double>(narrow),
                                   static_cast<double>(bits % 2000001) / 10.0 - 100000.0,
                                   std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(i % 64)),
                                   std::ldexp(static_cast<double>(bits % (1 << 24)), -static_cast<int>(i % 48))}) {
            ASSERT_EQ(our_text(value), library_text(value));
            written.push_back(value);
            const double again = written[written.size() - 1 - bits % std::min<std::size_t>(written.size(), 3000)];
            ASSERT_EQ(cached_text(reals, value), library_text(value));
            ASSERT_EQ(cached_text(reals, again), library_text(again));
        }
    }
}

TEST(json_text, shortest_reals_read_back_as_the_same_values)
{
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {{24.3, "24.3"}, {23.0, "23.0"}, {0.553, "0.553"}, {-0.5, "-0.5"}, {1e300, "1e+300"}};
    for (const Case& c : cases) {
        json_text::Text text;
        json_text::append(text, Json::Value(c.value), json_text::Reals::shortest);
        EXPECT_EQ(text.view(), c.text);
    }
}

TEST(json_text, call_arguments_read_as_the_call_kept_of_them)
{
    const std::vector<std::uint16_t> written = {0, 1, 65535};
    const std::vector<std::uint16_t> none;
    const char raw[] = "温度 \"q\"\n\0";
    const std::string text(raw, sizeof raw);  // the terminating NUL too
    const std::vector<std::vector<hostrt::Arg>> cases = {
        {},
        {Json::Int64{-5}, Json::Int64{0}, Json::Int64{std::numeric_limits<int>::max()}},
        {Json::UInt64{2154}, Json::UInt64{std::numeric_limits<Json::UInt64>::max()}},
        {double{23.7f}, -0.0, std::numeric_limits<double>::quiet_NaN(),
         -std::numeric_limits<double>::infinity(), 1e22},
        {true, false, std::string_view(text), std::string_view()},
        {Json::Int64{40001}, Json::Int64{3}, &written},
        {Json::Int64{40001}, Json::Int64{0}, &none},
    };
    for (const std::vector<hostrt::Arg>& args : cases) {
        const hostrt::CallView call{"name", args.data(), args.size(), {}};
        json_text::Text text_of_args;
        append_args(text_of_args, call);
        EXPECT_EQ(text_of_args.view(), library_text(hostrt::call_of(call).args));
    }
}

}  // namespace
