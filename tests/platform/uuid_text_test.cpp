/*
 * Checks that generated UUIDs take the 8-4-4-4-12 form with version 4 and variant 8 to B, in upper
 * or lower case, and that two calls differ.
 */
#include "platform/uuid_text.hpp"

#include <regex>

#include <gtest/gtest.h>

namespace oriel::platform {
namespace {

TEST(UuidText, CanonicalFormsInBothCases) {
    const std::regex upper{"^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"};
    const std::regex lower{"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"};
    const std::string a = newUuid();
    EXPECT_TRUE(std::regex_match(a, upper)) << a;
    EXPECT_TRUE(std::regex_match(newLowercaseUuid(), lower));
    EXPECT_NE(a, newUuid());
}

} // namespace
} // namespace oriel::platform
