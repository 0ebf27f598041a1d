/*
 * Splits an image id into a symbol name and an optional colour, and draws the image at the size
 * asked for. A side that is not given defaults to 24 pixels.
 */
#include "app/ui/symbol_image_provider.hpp"

#include "app/ui/symbol_renderer.hpp"

namespace oriel::app {

namespace {

constexpr int defaultSide = 24;

QColor colorFromHex(const QString& hex) {
    bool ok = false;
    const uint value = hex.toUInt(&ok, 16);
    // Exactly eight hexadecimal digits, alpha included, are required; anything else, even a valid
    // six-digit colour, gives black.
    if (!ok || hex.size() != 8) {
        return QColor(Qt::black);
    }
    return QColor::fromRgba(value);
}

} // namespace

SymbolImageProvider::SymbolImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage SymbolImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const QSize side(requestedSize.width() > 0 ? requestedSize.width() : defaultSide,
                     requestedSize.height() > 0 ? requestedSize.height() : defaultSide);
    QImage image;
    if (id == QLatin1String("app-icon")) {
        image = renderAppIcon(side);
    } else {
        // Only the last slash separates the colour. A slash left in the name makes renderSymbol
        // refuse it, which gives a null image.
        const qsizetype slash = id.lastIndexOf(u'/');
        const QString name = slash < 0 ? id : id.left(slash);
        const QColor color = slash < 0 ? QColor(Qt::black) : colorFromHex(id.mid(slash + 1));
        image = renderSymbol(name, side, color);
    }
    // Reports the size actually drawn, which is empty for a null image.
    if (size) {
        *size = image.size();
    }
    return image;
}

} // namespace oriel::app
