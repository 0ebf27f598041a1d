#include "platform/unicode_text.hpp"

#include <optional>

#include <gtest/gtest.h>

namespace oriel::platform {
namespace {

// A family emoji (one cluster of 7 code points), a flag (two regional indicators) and an accent
// written as a separate combining mark.
const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
const std::string eAcute = "e\xCC\x81";

TEST(Graphemes, CountsUserPerceivedCharacters) {
    struct Case {
        std::string text;
        std::size_t count;
    };
    const Case cases[] = {
        {"", 0},
        {"hello", 5},
        {"a\r\nb", 3},
        {family, 1},
        {flag + flag, 2},
        {"caf" + eAcute, 4},
        {"ab" + family + "c", 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(graphemeCount(c.text), c.count) << c.text;
    }
}

TEST(Graphemes, CutsWithoutSplittingACluster) {
    struct Case {
        std::string text;
        std::size_t count;
        std::string prefix;
    };
    const Case cases[] = {
        {"hello", 3, "hel"},
        {"hello", 10, "hello"},
        {"hello", 0, ""},
        {"a\r\nb", 2, "a\r\n"},
        {"a\r\n\xC3\xA9", 2, "a\r\n"}, // the pair ends the ASCII run
        {"a\r\n\xC3\xA9", 1, "a"},
        {"a\r\n" + eAcute.substr(1), 3, "a\r\n\xCC\x81"}, // a mark after a line feed stands alone
        {"\r\n\xC3\xA9x", 2, "\r\n\xC3\xA9"},
        {"caf" + eAcute + "s", 4, "caf" + eAcute},
        {"caf" + eAcute, 3, "caf"},
        {family + "x", 1, family},
        {flag + flag, 1, flag},
        {"xy" + flag, 3, "xy" + flag},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(graphemePrefix(c.text, c.count), c.prefix) << c.text << " / " << c.count;
        // The same cut, given only when clusters were left out.
        const auto cut = graphemeCount(c.text) > c.count ? std::optional(c.prefix) : std::nullopt;
        EXPECT_EQ(graphemePrefixIfLonger(c.text, c.count), cut) << c.text << " / " << c.count;
    }
}

TEST(Graphemes, InvalidBytesCountAsReplacementCharacters) {
    EXPECT_EQ(graphemeCount("a\xFF"
                            "b"),
              3u);
    EXPECT_EQ(graphemePrefix("a\xFF"
                             "b",
                             2),
              "a\xEF\xBF\xBD");
    // The valid form is what is counted: "a", a replacement character and "b" fit in three.
    EXPECT_EQ(graphemePrefixIfLonger("a\xFF"
                                     "b",
                                     3),
              std::nullopt);
}

TEST(Trim, RemovesUnicodeWhiteSpaceAndLineBreaks) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"  hi  ", "hi"},
        {"\t\r\n hi there \n", "hi there"},
        {"\xC2\xA0hi\xE2\x80\xA8", "hi"},     // no-break space, line separator
        {"\xE3\x80\x80hi\xC2\x85", "hi"},     // ideographic space, next line
        {"\xE2\x80\x8Bhi", "\xE2\x80\x8Bhi"}, // zero-width space is not white space
        {"   ", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimmed(c.text), c.expected);
    }
}

TEST(Lowercase, FullUnicodeMapping) {
    EXPECT_EQ(lowercased("ALLOW_Always"), "allow_always");
    EXPECT_EQ(lowercased("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9"); // ÉTÉ
    EXPECT_EQ(lowercased("\xC4\xB0"), "i\xCC\x87");                  // İ becomes i + dot above
    EXPECT_EQ(lowercased("\xCE\xA3"), "\xCF\x83");                   // Σ
}

TEST(Utf8, RepairsIllFormedSequences) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string repaired;
    };
    const Case cases[] = {
        {"plain", true, "plain"},
        {"caf\xC3\xA9", true, "caf\xC3\xA9"},
        {family, true, family},
        {"a\xFF"
         "b",
         false,
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC3", false, "\xEF\xBF\xBD"}, // truncated sequence
        {"\xE2\x82"
         "x",
         false,
         "\xEF\xBF\xBD"
         "x"},                                                           // one maximal subpart, one U+FFFD
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {std::string("a\0b", 3), true, std::string("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
        EXPECT_EQ(makeValidUtf8(c.bytes), c.repaired);
    }
}

TEST(Utf8, DropsOnlyASequenceThatTheEndCutsShort) {
    struct Case {
        std::string bytes;
        std::string kept;
    };
    const Case cases[] = {
        {"caf\xC3", "caf"},                         // é missing its second byte
        {"a\xE2\x82", "a"},                         // € missing its last byte
        {"a\xF0\x9F\x98", "a"},                     // an emoji missing its last byte
        {"caf\xC3\xA9", "caf\xC3\xA9"},             // whole
        {"a\xF0\x9F\x98\x80", "a\xF0\x9F\x98\x80"}, // whole
        {"a\xFF", "a\xFF"},                         // ill-formed, not cut: kept for the caller to judge
        {"a\xE2(", "a\xE2("},
        {"\x82", "\x82"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withoutTruncatedUtf8Tail(c.bytes), c.kept);
    }
}

} // namespace
} // namespace oriel::platform
