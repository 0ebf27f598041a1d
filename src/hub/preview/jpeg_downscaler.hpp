#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace oriel::hub::FilePreviewer {

// Images with more pixels than this (about 268 megapixels) are not decoded: a small compressed file
// can hold a huge image.
inline constexpr std::int64_t maxDecodedPixels = std::int64_t{16384} * 16384;

// JPEG quality on libjpeg's 1 to 100 scale (0.86 on a 0 to 1 scale).
inline constexpr int previewJpegQuality = 86;

// The image read from the open file `descriptor` (from its start) as JPEG bytes, upright, at most
// `maxPixelSize` on its longer side and never enlarged; nothing on any failure, or when it has more
// than `pixelLimit` pixels. Only the image library's well-kept loaders run. Thread-safe; the descriptor
// stays the caller's.
std::optional<std::string> downscaledJpeg(int descriptor, int maxPixelSize,
                                          std::int64_t pixelLimit = maxDecodedPixels);

} // namespace oriel::hub::FilePreviewer
