/*
 * Tests the helpers behind a desktop prompt's image. uploadExtension picks the file extension,
 * postedPromptText adds a note naming the stored file, and storePromptImage decodes the Base64
 * payload into a file in the conversation's upload directory under a temporary home.
 */
#include "hub/desktop_prompt.hpp"
#include "support/temporary_home.hpp"

#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace oriel::hub::testing {
namespace {

namespace fs = std::filesystem;

TEST(DesktopPromptTest, TheMimeTypeChoosesTheExtension) {
    EXPECT_EQ(uploadExtension(std::string("image/png")), "png");
    // The match is case-sensitive: only exact "image/png" gives png, and every other type, an
    // absent one included, gives jpg.
    EXPECT_EQ(uploadExtension(std::string("image/PNG")), "jpg");
    EXPECT_EQ(uploadExtension(std::string("image/jpeg")), "jpg");
    EXPECT_EQ(uploadExtension(std::nullopt), "jpg");
}

TEST(DesktopPromptTest, ThePostedTextNamesTheStoredImage) {
    EXPECT_EQ(postedPromptText("Salut", std::nullopt), "Salut");
    // Whitespace-only text is dropped, leaving the note alone; otherwise a blank line separates
    // text and note.
    EXPECT_EQ(postedPromptText(" \n", std::string("/p.png")), "[Image jointe depuis iPhone : /p.png]");
    EXPECT_EQ(postedPromptText("Vois", std::string("/p.png")),
              "Vois\n\n[Image jointe depuis iPhone : /p.png]");
}

TEST(DesktopPromptTest, StoresTheImagePrivatelyOrSaysItIsNotBase64) {
    testsupport::TemporaryHome home(fs::temp_directory_path() / "oriel-upload-");
    const auto stored = storePromptImage("conv", "iVBORw0=", std::string("image/png"));
    ASSERT_TRUE(stored.path);
    EXPECT_FALSE(stored.undecodable);
    const fs::path path = *stored.path;
    EXPECT_EQ(path.parent_path(), home.path() / ".gemini/antigravity/brain/conv/.user_uploaded");
    EXPECT_TRUE(path.filename().string().starts_with("mobile_"));
    EXPECT_EQ(path.extension(), ".png");
    EXPECT_EQ(testsupport::readFile(path), "\x89PNG\r");
    struct stat attributes {};
    ASSERT_EQ(::stat(path.c_str(), &attributes), 0);
    // Only the owner may read or write the stored image.
    EXPECT_EQ(attributes.st_mode & 0777, 0600u);

    // A newline inside the payload makes it undecodable, with or without a MIME type.
    EXPECT_TRUE(storePromptImage("conv", "iVBO\nRw0=", std::nullopt).undecodable);
    // Empty ids and ids that could leave the uploads tree are refused with no path, and are not
    // reported as undecodable.
    for (const auto* unsafe : {"..", "a/b", ""}) {
        const auto refused = storePromptImage(unsafe, "iVBORw0=", std::nullopt);
        EXPECT_FALSE(refused.path) << unsafe;
        EXPECT_FALSE(refused.undecodable);
    }
    // Only the first call left a file: the undecodable and refused calls wrote nothing.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator{}), 1);
}

} // namespace
} // namespace oriel::hub::testing
