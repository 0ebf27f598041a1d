#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace oriel::hub::testing {

// An image of `width` by `height` pixels in the format that `suffix` names (".png", ".jpg", ".webp",
// ".tif"), with noise so that it does not compress to nothing when `noisy`, and with an EXIF
// orientation tag when `orientation` is not 0.
std::string encodedImage(int width, int height, const char* suffix, bool noisy = false, int orientation = 0);

struct ImageSize {
    int width = 0;
    int height = 0;

    bool operator==(const ImageSize&) const = default;
};

// The size of the encoded image; nothing when it does not decode.
std::optional<ImageSize> decodedSize(std::string_view bytes);

std::string base64Decoded(std::string_view text);

// Whether the bytes begin like a JPEG file.
bool isJpeg(std::string_view bytes);

} // namespace oriel::hub::testing
