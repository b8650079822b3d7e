/*
 * Compares the number and JSON texts of value_texts with what a reference writer gives for the
 * same value: jsoncpp's stream output, snprintf and boost::lexical_cast. Each test keeps one
 * NumberTexts for all its values, so a text wrongly kept from an earlier number shows up as a
 * mismatch. Hand-picked edge values come first, then sweeps through bit patterns or computed
 * readings.
 */
#include "framework/value_text.h"

#include <boost/lexical_cast.hpp>
#include <gtest/gtest.h>
#include <json/writer.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using value_texts::NumberTexts;

TEST(ValueTexts, json_text_is_what_the_stream_output_writes_one_value_after_another)
{
    Json::Value nested(Json::objectValue);
    nested["b"] = 1.5;
    nested["a"]["list"].append("x");
    nested["a"]["list"].append(Json::Value(Json::objectValue));
    // 231.0f / 10 is 23.1 in single precision, which widens to about 23.10000038, so the digits
    // beyond a float's must appear too. The lowest Int64 is built as -max - 1 because its
    // magnitude does not fit a signed literal.
    const Json::Value values[] = {
        Json::Value(),
        nested,  // a scalar after it must not inherit its indentation
        26.5,
        18.0,
        static_cast<double>(231.0f / 10),
        -0.0,
        1e300,
        1e21,
        1e-7,
        0.1,
        123456789012345678.0,
        std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
        Json::Value(31),
        Json::Value(Json::UInt64(18446744073709551615ull)),
        Json::Value(Json::Int64(-9223372036854775807ll - 1)),
        "运行",
        "quote\" back\\ line\n tab\t bell\x07",
        "",
        true,
        false,
        Json::Value(Json::arrayValue),
        nested["a"],
    };
    NumberTexts numbers;
    value_texts::JsonTextWriter writer;
    // Reals as reports write them, without the stream.
    const auto check_real = [&numbers](const Json::Value& value, const std::string& expected) {
        char text[32];
        // Values not written as reals are skipped here; for them only the writer's comparison
        // counts.
        if (value_texts::written_as_real(value)) {
            EXPECT_EQ(value_texts::real_text(value.asDouble(), numbers, text), expected);
        }
    };
    const auto check = [&](const Json::Value& value) {
        std::ostringstream expected;
        expected << value;
        EXPECT_EQ(writer.text_of(value), expected.str());
        check_real(value, expected.str());
    };
    for (const Json::Value& value : values)
        check(value);
    // Bit patterns over every sign, exponent and mantissa.
    for (std::uint64_t i = 0, bits = 0; i < 65536; ++i, bits += 0x0000fffffffffffbull) {
        double real;
        // Copies the bits unchanged; a cast would convert the integer's numeric value instead. The
        // step is 2^48 - 5, so the top sixteen bits (sign, exponent, four mantissa bits) grow by
        // one from the second pattern on, and 65536 steps end just short of wrapping.
        std::memcpy(&real, &bits, sizeof real);
        std::ostringstream expected;
        expected << Json::Value(real);
        check_real(real, expected.str());
    }
}

// Kept texts are printf's, also when asked again after thousands of other
// numbers have pushed each other out of their places, and apart for values
// that compare equal (0 and -0) and for each precision.
TEST(ValueTexts, kept_number_texts_are_what_printf_writes)
{
    NumberTexts numbers;
    std::vector<double> values = {0.0, -0.0, 23.4, -23.4, 1e300, 5e-324,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::quiet_NaN()};
    for (int i = 0; i < 3000; ++i)
        values.push_back(i * 0.1 - 100);
    // What signals hold: registers, over divisors in single precision, and
    // ties and carries at each precision.
    for (unsigned raw = 0; raw < 65536; raw += 251)
        for (float divisor : {1.0f, 10.0f, 100.0f, 1000.0f, 3.0f})
            values.push_back(static_cast<double>(static_cast<float>(raw) / divisor));
    // For example, 999999.5 at precision 6 carries into a seventh digit and becomes 1e+06, while
    // at 9 it stays 999999.5.
    for (double value : {0.5, 2.5, 0.125, 1234565.0, 12345675.0, 99999.95, 999999.5, 9999999.5,
                         0.00012345, 0.000099999, 123456789012345678.0, 0.1, 0.01, 0.001, 0.0001})
        values.push_back(value);
    // The second pass asks for every number again, after all the others have gone through the same
    // NumberTexts.
    for (int pass = 0; pass < 2; ++pass)
        for (double value : values)
            for (int precision : {6, 9, 17}) {
                // The longest text, at precision 17, has a sign, 17 digits, a point and an
                // exponent such as e-308: 24 characters and the terminator.
                char expected[40];
                std::snprintf(expected, sizeof expected, "%.*g", precision, value);
                ASSERT_EQ(numbers.text(value, precision), expected) << precision;
            }
}

TEST(ValueTexts, number_text_is_what_lexical_cast_writes_for_every_kind_of_float)
{
    NumberTexts numbers;
    const auto check = [&numbers](float value) {
        // Names the input in a failure message, since every failure is reported from the same line
        // of this lambda.
        SCOPED_TRACE(value);
        EXPECT_EQ(numbers.text(static_cast<double>(value), value_texts::float_digits),
                  boost::lexical_cast<std::string>(value));
    };
    using limits = std::numeric_limits<float>;
    for (float value : {0.0f, -0.0f, 30.0f, 31.5f, 0.1f, -12.25f, 1e9f, 123456789.0f, 1e-5f,
                        limits::max(), -limits::max(), limits::min(), limits::denorm_min(),
                        -limits::denorm_min(), limits::infinity(), -limits::infinity(),
                        limits::quiet_NaN(), -limits::quiet_NaN()})
        check(value);
    // Bit patterns spread over every sign, exponent and mantissa.
    for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += 65521) {
        const std::uint32_t pattern = static_cast<std::uint32_t>(bits);
        float value;
        std::memcpy(&value, &pattern, sizeof value);
        check(value);
    }
}

}  // namespace
