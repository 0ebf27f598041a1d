/*
 * Exercises the JSON helpers. prettyJson writes keys sorted with two-space indentation and writes
 * doubles in their shortest round-trip form. parseJson and parseJsonExactly both refuse trailing
 * text and more than 512 levels of nesting. parseJsonExactly reads each double as its nearest
 * value, which randomized tests check bit for bit. numberAsInt64 truncates numbers toward zero.
 * Doubles are compared through bit_cast, so -0.0 and 0.0 count as different results.
 */
#include "platform/json_text.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace oriel::platform {
namespace {

// Keys are sorted at every depth, empty objects and arrays stay on one line, and the slash inside
// a string is written unescaped.
TEST(PrettyJson, SortsKeysAndIndents) {
    const auto value = parseJson(R"({"b":[1,{"z":null,"a":"x/y"}],"a":{},"c":[]})");
    ASSERT_TRUE(value);
    EXPECT_EQ(prettyJson(*value), "{\n"
                                  "  \"a\": {},\n"
                                  "  \"b\": [\n"
                                  "    1,\n"
                                  "    {\n"
                                  "      \"a\": \"x/y\",\n"
                                  "      \"z\": null\n"
                                  "    }\n"
                                  "  ],\n"
                                  "  \"c\": []\n"
                                  "}");
    EXPECT_EQ(prettyJson(boost::json::value("plain")), "\"plain\"");
}

// Whole doubles keep a .0, so 30.0 reads back as a double while the integer 30 stays an integer.
// Exponents carry a sign and at least two digits, as in 1e-07. Non-finite values have no JSON form
// and become null.
TEST(PrettyJson, WritesDoublesInTheirShortestFormAndNonFiniteOnesAsNull) {
    struct Case {
        boost::json::value value;
        const char* text;
    };
    const Case cases[] = {
        {0.7, "0.7"},
        {30.0, "30.0"},
        {-0.0, "-0.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456.0, "123456.0"},
        {1e300, "1e+300"},
        {1e-7, "1e-07"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {30, "30"},
        {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
    };
    for (const auto& c : cases) {
        const std::string text = prettyJson(c.value);
        EXPECT_EQ(text, c.text);
        // What is written reads back as the same value, and still as a double.
        if (const double* number = c.value.if_double(); number && std::isfinite(*number)) {
            const auto back = parseJsonExactly(text);
            ASSERT_TRUE(back && back->is_double()) << text;
            EXPECT_EQ(std::bit_cast<std::uint64_t>(back->as_double()), std::bit_cast<std::uint64_t>(*number));
        }
    }

    // Random 64-bit patterns reinterpreted as doubles reach every exponent, subnormals included.
    // Infinities and NaNs are skipped because they are written as null.
    std::mt19937_64 random{20250301};
    for (int i = 0; i < 20000; ++i) {
        const double number = std::bit_cast<double>(random());
        if (!std::isfinite(number)) {
            continue;
        }
        const std::string text = prettyJson(number);
        const auto back = parseJsonExactly(text);
        ASSERT_TRUE(back && back->is_double()) << text;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back->as_double()), std::bit_cast<std::uint64_t>(number))
            << text;
    }
}

// Fractions are cut toward zero, so -12.9 gives -12. A value one past INT64_MAX gives nullopt, as
// do 1e300, a numeric string, a boolean and null.
TEST(NumberAsInt64, TruncatesAndRefusesOutOfRange) {
    struct Case {
        const char* json;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {"12", 12},
        {"-3", -3},
        {"12.9", 12},
        {"-12.9", -12},
        {"1e3", 1000},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"1e300", std::nullopt},
        {"\"12\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        // The parse result is dereferenced unchecked, so every case text must be valid JSON.
        EXPECT_EQ(numberAsInt64(*parseJson(c.json)), c.expected) << c.json;
    }
}

TEST(ParseJson, RefusesInvalidText) {
    EXPECT_FALSE(parseJson("{"));
    EXPECT_FALSE(parseJson("{} {}"));
    // Whitespace around the single value, carriage return included, is accepted; a second
    // top-level value is not.
    EXPECT_TRUE(parseJson(" {}\r"));
}

TEST(ParseJson, ReadsUpTo512Levels) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_TRUE(parseJson(nested(512)));
    EXPECT_FALSE(parseJson(nested(513)));
}

TEST(ParseJsonExactly, ReadsEveryDoubleAsItsNearestValue) {
    // 17 significant digits name one double each; the library's own reading misses some by one unit.
    std::mt19937_64 random{20240611};
    for (int i = 0; i < 20000; ++i) {
        const double expected = std::bit_cast<double>(random());
        if (!std::isfinite(expected)) {
            continue;
        }
        char text[64];
        // Scientific format with precision 16 writes one leading digit and 16 after the point,
        // which is 17 significant digits. 64 bytes hold the longest such text with its sign and
        // exponent.
        const auto end =
            std::to_chars(text, text + sizeof text, expected, std::chars_format::scientific, 16).ptr;
        const std::string json = "[" + std::string(text, end) + "]";
        const auto value = parseJsonExactly(json);
        ASSERT_TRUE(value) << json;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(value->at(0).as_double()),
                  std::bit_cast<std::uint64_t>(expected))
            << json;
    }

    struct Case {
        const char* json;
        double expected;
    };
    // Underflow is accepted: 1e-400 lies below the smallest subnormal and reads as zero keeping
    // its sign. 18446744073709551616 is one past the uint64 maximum, so it becomes a double rather
    // than an integer.
    const Case cases[] = {
        {"0.060666280882711685", 0.060666280882711685},
        {"1E+2", 100.0},
        {"-2.5e-3", -0.0025},
        {"1.7976931348623157e308", std::numeric_limits<double>::max()},
        {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
        {"18446744073709551616", 18446744073709551616.0},
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
    };
    for (const auto& c : cases) {
        const auto value = parseJsonExactly(c.json);
        ASSERT_TRUE(value && value->is_double()) << c.json;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(value->as_double()), std::bit_cast<std::uint64_t>(c.expected))
            << c.json;
    }
}

TEST(ParseJsonExactly, KeepsIntegersStringsAndStructure) {
    // The int64 minimum and the uint64 maximum keep their integer kinds, and the whole value
    // matches what parseJson reads from the same text.
    const char* text = R"({"i":-9223372036854775808,"u":18446744073709551615,"s":"é\n","a":[true,null,{}]})";
    const auto value = parseJsonExactly(text);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, *parseJson(text));
    EXPECT_TRUE(value->at("i").is_int64());
    EXPECT_TRUE(value->at("u").is_uint64());
}

TEST(ParseJsonExactly, RefusesInvalidTextAndNumbersBeyondADouble) {
    // Unlike underflow, overflow is refused. This covers 1e400, its negative inside an array, an
    // exponent nested in an object, and 1.7976931348623159e308, which lies past the midpoint above
    // the largest double. A 0xFF byte, never valid in UTF-8, is refused inside a string.
    for (const char* bad : {"", "{", "{} {}", "[1,]", "\"\xff\"", "1e400", "[-1e400]",
                            "1.7976931348623159e308", "{\"a\":1e99999}"}) {
        EXPECT_FALSE(parseJsonExactly(bad)) << bad;
    }
    EXPECT_TRUE(parseJsonExactly(" {}\r"));
}

TEST(ParseJsonExactly, NestsUpTo512Levels) {
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // A moderate depth is checked as well as both sides of the limit.
    EXPECT_TRUE(parseJsonExactly(nested(40)));
    EXPECT_TRUE(parseJsonExactly(nested(512)));
    EXPECT_FALSE(parseJsonExactly(nested(513)));
}

} // namespace
} // namespace oriel::platform
