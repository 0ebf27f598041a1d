#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oriel::transport {

enum class QRCorrectionLevel { low, medium, quartile, high };

// The modules of a QR symbol, without its quiet zone: `size` rows of `size` modules, row by row from
// the top, 1 for a dark module and 0 for a light one.
struct QRMatrix {
    int size = 0;
    std::vector<std::uint8_t> modules;

    bool isDark(int row, int column) const {
        return row >= 0 && column >= 0 && row < size && column < size &&
               modules[static_cast<std::size_t>(row) * static_cast<std::size_t>(size) +
                       static_cast<std::size_t>(column)] != 0;
    }

    bool operator==(const QRMatrix&) const = default;
};

// The QR symbol of the UTF-8 bytes of `text`, in the smallest version that holds them; nothing when
// the text is empty, not valid UTF-8, or too long for any version.
std::optional<QRMatrix> encodeQR(std::string_view text, QRCorrectionLevel level);

// The symbol as a 1-bit grayscale PNG with a light border of one module, each module `scale` pixels
// wide; nothing when the scale is not positive or the image would exceed 16384 pixels a side.
std::optional<std::vector<std::uint8_t>> qrPng(const QRMatrix& matrix, double scale);

// The symbol with a light border of one module drawn with the block characters "█", "▀" and "▄", two
// rows a line, each line framed by a space on both sides; lines joined by "\n".
std::string terminalBlocks(const QRMatrix& matrix);

} // namespace oriel::transport
