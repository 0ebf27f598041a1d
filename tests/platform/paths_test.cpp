#include "platform/paths.hpp"

#include <gtest/gtest.h>

namespace oriel::platform {
namespace {

TEST(SafePathComponent, RefusesTraversalAndSeparators) {
    for (const char* bad : {"", ".", "..", "a/b", "/", "../x"}) {
        EXPECT_FALSE(isSafePathComponent(bad)) << bad;
    }
    EXPECT_FALSE(isSafePathComponent(std::string_view("a\0b", 3)));
    for (const char* good : {"abc", "...", "a.b", "-x", "6F1E..."}) {
        EXPECT_TRUE(isSafePathComponent(good)) << good;
    }
}

TEST(SearchPathEntries, SplitsAtColonsAndDropsEmptyEntries) {
    EXPECT_EQ(searchPathEntries("/usr/bin::/custom/bin:"),
              (std::vector<std::string>{"/usr/bin", "/custom/bin"}));
    EXPECT_EQ(searchPathEntries(":rel:/a"), (std::vector<std::string>{"rel", "/a"}));
    EXPECT_TRUE(searchPathEntries("").empty());
}

} // namespace
} // namespace oriel::platform
