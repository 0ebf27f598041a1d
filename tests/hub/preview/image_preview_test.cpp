/*
 * Checks how FilePreviewer answers for images. Small PNG, JPEG and WebP files up to
 * maxPassthroughBytes are sent as stored, in base64. Larger ones, and TIFF of any size, are
 * re-encoded as JPEG and never enlarged, and files over maxImageBytes are refused with their size.
 * Images come from encodedImage and are inspected with decodedSize, isJpeg and base64Decoded.
 * downscaledJPEGData and downscaledJpeg are also called directly for orientation, pixel caps and
 * missing files, and one file is read from four threads at once.
 */
#include "hub/preview/jpeg_downscaler.hpp"
#include "platform/unique_fd.hpp"
#include "preview_fixture.hpp"
#include "test_images.hpp"

#include <fcntl.h>
#include <future>
#include <vector>

namespace oriel::hub::testing {
namespace {

namespace fs = std::filesystem;
using protocol::MacFilePreview;
using testsupport::writeFile;

// The bytes padded after the image's end to exactly `size`: decoders stop at the end of the image.
std::string paddedTo(std::string bytes, std::size_t size) {
    // If size is smaller than the image, resize cuts the image instead of padding it.
    bytes.resize(size, '\0');
    return bytes;
}

TEST_F(PreviewTest, SendsSmallImagesOfCommonTypesAsStored) {
    const std::string png = encodedImage(64, 48, ".png");
    const std::string jpeg = encodedImage(64, 48, ".jpg");
    const std::string webp = encodedImage(64, 48, ".webp");
    // Exactly at the pass-through bound, so the file is still sent as stored.
    const std::string atLimit = paddedTo(png, FilePreviewer::maxPassthroughBytes);
    writeFile(work() / "small.png", png);
    writeFile(work() / "PHOTO.JPG", jpeg);
    writeFile(work() / "small.webp", webp);
    writeFile(work() / "limit.png", atLimit);
    const struct {
        const char* name;
        const std::string& bytes;
        const char* mimeType;
    } cases[] = {
        {"small.png", png, "image/png"},
        {"PHOTO.JPG", jpeg, "image/jpeg"},
        {"small.webp", webp, "image/webp"},
        {"limit.png", atLimit, "image/png"},
    };
    for (const auto& c : cases) {
        const MacFilePreview preview = read((work() / c.name).string());
        EXPECT_TRUE(preview.isImage) << c.name;
        EXPECT_EQ(preview.mimeType, c.mimeType) << c.name;
        EXPECT_EQ(preview.sizeBytes, static_cast<std::int64_t>(c.bytes.size())) << c.name;
        ASSERT_TRUE(preview.base64Data) << c.name;
        // The decoded bytes must equal the whole file, padding included.
        EXPECT_TRUE(base64Decoded(*preview.base64Data) == c.bytes) << c.name;
        EXPECT_EQ(preview.errorMessage, std::nullopt) << c.name;
    }
}

TEST_F(PreviewTest, ReencodesImagesPastThePassThroughBoundAndRefusesThosePast40MiB) {
    writeFile(work() / "over.png",
              paddedTo(encodedImage(64, 48, ".png"), FilePreviewer::maxPassthroughBytes + 1));
    writeFile(work() / "over.webp",
              paddedTo(encodedImage(64, 48, ".webp"), FilePreviewer::maxPassthroughBytes + 1));
    // A JPEG exactly at the 40 MiB limit is over the pass-through bound, so it is re-encoded
    // rather than refused.
    writeFile(work() / "limit.jpg", paddedTo(encodedImage(64, 48, ".jpg"), FilePreviewer::maxImageBytes));
    writeFile(work() / "gradient.tif", encodedImage(300, 200, ".tif"));
    for (const char* name : {"over.png", "over.webp", "limit.jpg", "gradient.tif"}) {
        const MacFilePreview preview = read((work() / name).string());
        EXPECT_EQ(preview.mimeType, "image/jpeg") << name;
        ASSERT_TRUE(preview.base64Data) << name;
        const std::string jpeg = base64Decoded(*preview.base64Data);
        // The size reported is that of the re-encoded JPEG, not of the file on disk.
        EXPECT_EQ(preview.sizeBytes, static_cast<std::int64_t>(jpeg.size())) << name;
        const auto size = decodedSize(jpeg);
        ASSERT_TRUE(size) << name;
        EXPECT_TRUE(isJpeg(jpeg)) << name;
        // Small images keep their size: never enlarged.
        EXPECT_EQ(*size, (name == std::string("gradient.tif") ? ImageSize{300, 200} : ImageSize{64, 48}))
            << name;
    }

    writeFile(work() / "huge.jpg", paddedTo(encodedImage(64, 48, ".jpg"), FilePreviewer::maxImageBytes + 1));
    const MacFilePreview huge = read((work() / "huge.jpg").string());
    EXPECT_EQ(huge.errorMessage, "Image trop volumineuse (> 40 Mo).");
    // The refusal takes its MIME type from the extension, so .jpg gives image/jpg, and reports the
    // file's real size.
    EXPECT_EQ(huge.mimeType, "image/jpg");
    EXPECT_TRUE(huge.isImage);
    EXPECT_EQ(huge.sizeBytes, FilePreviewer::maxImageBytes + 1);
    EXPECT_EQ(huge.base64Data, std::nullopt);
}

// 4800 by 3000 shrinks to 2400 by 1500: the longer side drops to 2400 and the 16:10 shape is kept.
TEST_F(PreviewTest, ScalesALargeImageDownToItsLongerSide) {
    writeFile(work() / "wide.tiff", encodedImage(4800, 3000, ".tif[compression=deflate]"));
    const MacFilePreview preview = read((work() / "wide.tiff").string());
    ASSERT_TRUE(preview.base64Data);
    EXPECT_EQ(decodedSize(base64Decoded(*preview.base64Data)), (ImageSize{2400, 1500}));
}

TEST_F(PreviewTest, TurnsAPhotoUprightFromItsOrientationTag) {
    // Orientation 6: the stored pixels must be turned a quarter clockwise to be seen upright.
    writeFile(work() / "portrait.jpg", encodedImage(300, 100, ".jpg", false, 6));
    // The bound here is 120: the 300 by 100 stored image turns upright to 100 by 300, then scales
    // by 120/300 to 40 by 120.
    const auto jpeg = FilePreviewer::downscaledJPEGData((work() / "portrait.jpg").string(), 120);
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(decodedSize(*jpeg), (ImageSize{40, 120}));
    // A missing file gives nothing rather than an error.
    EXPECT_EQ(FilePreviewer::downscaledJPEGData((work() / "missing.jpg").string(), 120), std::nullopt);
}

TEST_F(PreviewTest, AnswersImagesThatDoNotDecode) {
    writeFile(work() / "garbage.tiff", "not an image at all");
    // A format whose loader is not kept for hostile input is not decoded, whatever the name says.
    writeFile(work() / "portable.heic", std::string("P6\n2 2\n255\n") + std::string(12, '\x7f'));
    for (const char* name : {"garbage.tiff", "portable.heic"}) {
        // Undecodable images still answer as images, with a MIME type from the extension and the
        // file's size; for example, portable.heic gives image/heic.
        const MacFilePreview preview = read((work() / name).string());
        EXPECT_EQ(preview.errorMessage, "Impossible de décoder cette image.") << name;
        EXPECT_TRUE(preview.isImage);
        EXPECT_EQ(preview.mimeType, "image/" + fs::path(name).extension().string().substr(1)) << name;
        EXPECT_EQ(preview.sizeBytes, static_cast<std::int64_t>(fs::file_size(work() / name))) << name;
    }
}

TEST_F(PreviewTest, RefusesToDecodeMorePixelsThanTheLimit) {
    writeFile(work() / "image.png", encodedImage(300, 200, ".png"));
    const platform::UniqueFd fd{::open((work() / "image.png").c_str(), O_RDONLY | O_CLOEXEC)};
    // The last argument caps pixels: 300 by 200 is 60000 pixels, refused at a cap one below and
    // accepted at exactly 60000.
    EXPECT_EQ(FilePreviewer::downscaledJpeg(fd.get(), 2400, 300 * 200 - 1), std::nullopt);
    EXPECT_TRUE(FilePreviewer::downscaledJpeg(fd.get(), 2400, 300 * 200));
}

// Four reads at the same time must each give a whole 800 by 600 JPEG, which is under the 2400
// bound, so no scaling happens.
TEST_F(PreviewTest, DecodesOnSeveralThreadsAtOnce) {
    writeFile(work() / "a.tif", encodedImage(800, 600, ".tif"));
    std::vector<std::future<MacFilePreview>> previews;
    for (int i = 0; i < 4; ++i) {
        previews.push_back(
            std::async(std::launch::async, [this] { return read((work() / "a.tif").string()); }));
    }
    for (auto& preview : previews) {
        const MacFilePreview result = preview.get();
        ASSERT_TRUE(result.base64Data);
        EXPECT_EQ(decodedSize(base64Decoded(*result.base64Data)), (ImageSize{800, 600}));
    }
}

} // namespace
} // namespace oriel::hub::testing
