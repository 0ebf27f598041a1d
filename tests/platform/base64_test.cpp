/*
 * Tests base64Encoded and base64Decoded. Every prefix of a 14-byte binary string round-trips,
 * which covers each remainder modulo 3. Known vectors encode with = padding and no line breaks.
 */
#include "platform/base64.hpp"

#include <gtest/gtest.h>

namespace oriel::platform {
namespace {

TEST(Base64Test, RoundTripsEveryRemainderLength) {
    const std::string bytes("\x00\xff\x10 binaire \xfe", 14);
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        const auto part = bytes.substr(0, length);
        EXPECT_EQ(base64Decoded(base64Encoded(part)), part) << length;
    }
    const struct {
        std::string bytes;
        const char* text;
    } cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xFF\xFE\x00", 3), "//4A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encoded(c.bytes), c.text);
    }
    EXPECT_EQ(base64Encoded(std::string(100, 'x')).find('\n'), std::string::npos);
}

// Refused are whitespace, missing or extra padding, data inside or after the padding, and the -
// and _ of the URL-safe alphabet.
TEST(Base64Test, RefusesWhatIsNotStrictPaddedBase64) {
    for (const auto* text :
         {"TWFu\n", "TW Fu", "TWE", "TQ=", "T===", "TQ==TWFu", "TW=u", "TWF-", "TWF_",
          // Unused bits that are not zero: "QQ==" and "QUI=" are the texts of "A" and "AB".
          "QR==", "QX==", "QUJ=", "QUL="}) {
        EXPECT_FALSE(base64Decoded(text)) << text;
    }
}

} // namespace
} // namespace oriel::platform
