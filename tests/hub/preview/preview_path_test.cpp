/*
 * Tests the path helpers used by the previewer: percent decoding, containment by whole components,
 * normalising locations and requests, and the two openers that refuse to pass through any symbolic
 * link.
 */
#include "hub/preview/preview_path.hpp"
#include "hub/preview/unlinked_open.hpp"
#include "preview_fixture.hpp"

#include <cerrno>
#include <fcntl.h>

namespace oriel::hub::testing {
namespace {

namespace fs = std::filesystem;
using namespace FilePreviewer;

// A malformed escape, or one that decodes to invalid UTF-8, gives nothing rather than the raw
// text.
TEST(PercentDecoding, DecodesEscapesAndRefusesMalformedOrNonUtf8Ones) {
    const struct {
        const char* text;
        std::optional<std::string> decoded;
    } cases[] = {
        {"plain", "plain"},           {"a%20b", "a b"},       {"%7e/x", "~/x"},
        {"caf%C3%A9", "caf\xC3\xA9"}, {"100%", std::nullopt}, {"%4", std::nullopt},
        {"%zz", std::nullopt},        {"%E9", std::nullopt}, // a Latin-1 byte is not UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percentDecoded(c.text), c.decoded) << c.text;
    }
}

TEST(Containment, ComparesWholeComponents) {
    EXPECT_TRUE(isInside("/a/b", "/a/b"));
    EXPECT_TRUE(isInside("/a/b/c", "/a/b"));
    EXPECT_FALSE(isInside("/a/bc", "/a/b"));
    EXPECT_FALSE(isInside("/a", "/a/b"));
    EXPECT_TRUE(isInside("/", "/"));
    // The root contains only itself here.
    EXPECT_FALSE(isInside("/etc", "/"));
}

TEST_F(PreviewTest, NormalisesLexicallyThenResolvesTheExistingPart) {
    fs::create_directories(work() / "real/inner");
    fs::create_directory_symlink(work() / "real", work() / "alias");
    const std::string w = work().string();
    // inner/.. is removed by text first, then the existing alias resolves through its link to
    // real.
    EXPECT_EQ(normalisedLocation(w + "/alias/inner/../x.txt"), w + "/real/x.txt");
    // The part that does not exist is kept as written after the resolved prefix.
    EXPECT_EQ(normalisedLocation(w + "/alias/not/yet/here"), w + "/real/not/yet/here");
    // Going above the root stays at the root.
    EXPECT_EQ(normalisedLocation("/../.."), "/");
    EXPECT_EQ(normalisedRequest("~").path, home().string());
    EXPECT_EQ(normalisedRequest("/").fileName, "/");
}

TEST_F(PreviewTest, OpensNothingThroughALink) {
    testsupport::writeFile(work() / "real/file.txt", "x");
    fs::create_directory_symlink(work() / "real", work() / "alias");
    fs::create_symlink(work() / "real/file.txt", work() / "file-link");
    // The kernel's way and the step-by-step fallback alike, for a read and for a bare handle.
    for (const auto opener : {openWithoutLinks, openStepByStep}) {
        for (const int flags : {O_RDONLY, O_PATH}) {
            EXPECT_GE(opener((work() / "real/file.txt").string(), flags).get(), 0);
            for (const char* linked : {"alias/file.txt", "file-link", "alias"}) {
                SCOPED_TRACE(::testing::Message() << linked << " flags " << flags);
                EXPECT_LT(opener((work() / linked).string(), flags).get(), 0);
                // Each open refused for a link must leave ELOOP in errno, for both openers and
                // both flag sets.
                EXPECT_EQ(errno, ELOOP);
            }
        }
    }
}

} // namespace
} // namespace oriel::hub::testing
