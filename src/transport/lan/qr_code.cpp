#include "transport/lan/qr_code.hpp"

#include "platform/unicode_text.hpp"
#include "transport/lan/network_helper.hpp"

#include <memory>
#include <qrencode.h>

namespace oriel::transport {
namespace {

QRecLevel toQRencode(QRCorrectionLevel level) {
    switch (level) {
    case QRCorrectionLevel::low:
        return QR_ECLEVEL_L;
    case QRCorrectionLevel::medium:
        return QR_ECLEVEL_M;
    case QRCorrectionLevel::quartile:
        return QR_ECLEVEL_Q;
    case QRCorrectionLevel::high:
        return QR_ECLEVEL_H;
    }
    return QR_ECLEVEL_M;
}

struct QRcodeDeleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

} // namespace

std::optional<QRMatrix> encodeQR(std::string_view text, QRCorrectionLevel level) {
    // The largest symbol holds 2953 bytes; longer text is refused before any size conversion.
    constexpr std::size_t largestCapacity = 2953;
    if (text.empty() || text.size() > largestCapacity || !platform::isValidUtf8(text)) {
        return std::nullopt;
    }
    // Byte mode over the exact bytes: a string encoder would stop at a NUL.
    const std::unique_ptr<QRcode, QRcodeDeleter> code(
        QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()),
                          0, toQRencode(level)));
    if (!code || code->width <= 0) {
        return std::nullopt;
    }
    QRMatrix matrix;
    matrix.size = code->width;
    const auto count = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
    matrix.modules.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        matrix.modules.push_back(code->data[i] & 1); // the lowest bit is the module's colour
    }
    return matrix;
}

std::optional<QRMatrix> NetworkHelper::qrCode(std::string_view text) {
    return encodeQR(text, QRCorrectionLevel::medium);
}

} // namespace oriel::transport
