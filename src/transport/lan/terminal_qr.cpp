#include "transport/lan/network_helper.hpp"
#include "transport/lan/qr_code.hpp"

namespace oriel::transport {

std::string terminalBlocks(const QRMatrix& matrix) {
    // Image coordinates include the light border: image row r is symbol row r - 1. Rows before the
    // image and at or past its end read as light.
    const int height = matrix.size + 2;
    const int width = matrix.size + 2;
    const auto dark = [&](int row, int column) { return matrix.isDark(row - 1, column - 1); };

    std::string text;
    for (int upper = -1; upper < height + 1; upper += 2) {
        if (upper != -1) {
            text += '\n';
        }
        text += ' ';
        for (int column = 0; column < width; ++column) {
            const bool top = dark(upper, column);
            const bool bottom = dark(upper + 1, column);
            text += top && bottom ? "█" : top ? "▀" : bottom ? "▄" : " ";
        }
        text += ' ';
    }
    return text;
}

std::optional<std::string> NetworkHelper::terminalQR(std::string_view text) {
    const auto matrix = encodeQR(text, QRCorrectionLevel::low);
    if (!matrix) {
        return std::nullopt;
    }
    return terminalBlocks(*matrix);
}

} // namespace oriel::transport
