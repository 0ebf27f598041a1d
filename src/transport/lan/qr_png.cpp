#include "transport/lan/network_helper.hpp"
#include "transport/lan/qr_code.hpp"

#include <cmath>
#include <string_view>
#include <zlib.h>

namespace oriel::transport {
namespace {

constexpr int maximumSide = 16384;

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void appendChunk(std::vector<std::uint8_t>& out, std::string_view type,
                 const std::vector<std::uint8_t>& data) {
    appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    const auto typeStart = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
    const auto crc = ::crc32(0L, out.data() + typeStart, static_cast<uInt>(out.size() - typeStart));
    appendBigEndian(out, static_cast<std::uint32_t>(crc));
}

} // namespace

std::optional<std::vector<std::uint8_t>> qrPng(const QRMatrix& matrix, double scale) {
    const int modules = matrix.size + 2; // the symbol and its border of one light module
    if (matrix.size <= 0 || !(scale > 0) || !std::isfinite(scale) || modules * scale > maximumSide) {
        return std::nullopt;
    }
    // The pixel grid covers the scaled extent, rounded outwards; each pixel takes the module under its
    // centre, so modules stay sharp squares (no smoothing) even for a fractional scale.
    const int side = static_cast<int>(std::ceil(modules * scale));
    const auto moduleAt = [&](int pixel) {
        // Clamped as a double: for a tiny scale the quotient is beyond an int.
        return static_cast<int>(std::min((pixel + 0.5) / scale, static_cast<double>(modules - 1))) - 1;
    };

    // Each row: the filter type byte (0, none), then one bit a pixel, most significant first, 1 light.
    const std::size_t rowBytes = 1 + (static_cast<std::size_t>(side) + 7) / 8;
    std::vector<std::uint8_t> raw(rowBytes * static_cast<std::size_t>(side), 0);
    for (int y = 0; y < side; ++y) {
        std::uint8_t* row = raw.data() + rowBytes * static_cast<std::size_t>(y) + 1;
        const int moduleRow = moduleAt(y);
        for (int x = 0; x < side; ++x) {
            if (!matrix.isDark(moduleRow, moduleAt(x))) {
                row[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
            }
        }
    }

    uLongf compressedSize = ::compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> compressed(compressedSize);
    if (::compress2(compressed.data(), &compressedSize, raw.data(), static_cast<uLong>(raw.size()),
                    Z_BEST_COMPRESSION) != Z_OK) {
        return std::nullopt;
    }
    compressed.resize(compressedSize);

    std::vector<std::uint8_t> header;
    appendBigEndian(header, static_cast<std::uint32_t>(side));
    appendBigEndian(header, static_cast<std::uint32_t>(side));
    header.insert(header.end(), {1, 0, 0, 0, 0}); // bit depth 1, grayscale, deflate, no filter, no interlace

    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", {});
    return png;
}

std::optional<std::vector<std::uint8_t>> NetworkHelper::qrImage(std::string_view text, double scale) {
    const auto matrix = qrCode(text);
    if (!matrix) {
        return std::nullopt;
    }
    return qrPng(*matrix, scale);
}

} // namespace oriel::transport
