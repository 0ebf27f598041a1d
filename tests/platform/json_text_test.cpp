#include "platform/json_text.hpp"
#include "platform/paths.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace oriel::platform {
namespace {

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

TEST(PrettyJson, WritesNonFiniteNumbersAsNull) {
    const boost::json::value value = {std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::quiet_NaN(), 0.5};
    EXPECT_EQ(prettyJson(value), "[\n  null,\n  null,\n  null,\n  5E-1\n]");
    EXPECT_TRUE(parseJson(prettyJson(value)));
}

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
        EXPECT_EQ(numberAsInt64(*parseJson(c.json)), c.expected) << c.json;
    }
}

TEST(ParseJson, RefusesInvalidText) {
    EXPECT_FALSE(parseJson("{"));
    EXPECT_FALSE(parseJson("{} {}"));
    EXPECT_TRUE(parseJson(" {}\r"));
}

TEST(SafePathComponent, RefusesTraversalAndSeparators) {
    for (const char* bad : {"", ".", "..", "a/b", "/", "../x"}) {
        EXPECT_FALSE(isSafePathComponent(bad)) << bad;
    }
    EXPECT_FALSE(isSafePathComponent(std::string_view("a\0b", 3)));
    for (const char* good : {"abc", "...", "a.b", "-x", "6F1E..."}) {
        EXPECT_TRUE(isSafePathComponent(good)) << good;
    }
}

} // namespace
} // namespace oriel::platform
