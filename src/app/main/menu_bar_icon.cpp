#include "app/main/menu_bar_icon.hpp"

#include "app/ui/symbol_renderer.hpp"

#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cmath>

namespace oriel::app {

namespace {

constexpr int traySizes[] = {16, 22, 24, 32, 48, 64};
const QColor badgeColor(0xff, 0x3b, 0x30);
const QColor glyphColor(Qt::white);
// Between white and black in luminance: it stands out by 3:1 from light and dark panels alike, and the
// white symbol from it.
const QColor tileColor(0x4c, 0x7f, 0xf2);

// The symbol's share of the tile: what is left is the tile's margin around it.
constexpr double glyphShare = 0.72;

// Below this size the symbols' strokes are thinner than a pixel and would show grey, not white.
constexpr int boldBelow = 24;
// How much a small symbol's strokes grow on each side, in pixels of the icon.
constexpr double boldening = 0.25;
constexpr int oversampling = 4;

// `image` with its coverage widened by `radius` pixels all around.
QImage widened(const QImage& image, int radius) {
    QImage wide(image.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(wide.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            QRgb strongest = 0;
            for (int dy = -radius; dy <= radius; ++dy) {
                for (int dx = -radius; dx <= radius; ++dx) {
                    const int row = y + dy;
                    const int column = x + dx;
                    if (row < 0 || column < 0 || row >= image.height() || column >= image.width() ||
                        dx * dx + dy * dy > radius * radius) {
                        continue;
                    }
                    const QRgb pixel = reinterpret_cast<const QRgb*>(image.constScanLine(row))[column];
                    if (qAlpha(pixel) > qAlpha(strongest)) {
                        strongest = pixel;
                    }
                }
            }
            line[x] = strongest;
        }
    }
    return wide;
}

// The symbol in the glyph colour, `side` pixels square; bolder when small, so that its strokes cover
// whole pixels.
QImage glyphImage(const QString& symbol, int side) {
    if (side >= boldBelow) {
        return renderSymbol(symbol, QSize(side, side), glyphColor);
    }
    const QImage large = renderSymbol(symbol, QSize(side, side) * oversampling, glyphColor);
    if (large.isNull()) {
        return {};
    }
    const int radius = static_cast<int>(std::lround(boldening * oversampling));
    return widened(large, radius).scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QString badgeText(std::int64_t count) {
    return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

} // namespace

QString menuBarIconName(std::int64_t pendingApprovalCount, bool isRunning, int connectedClients) {
    if (pendingApprovalCount > 0) {
        return QStringLiteral("exclamationmark.shield.fill");
    }
    if (!isRunning) {
        return QStringLiteral("bolt.slash.circle");
    }
    if (connectedClients >= 1) {
        return QStringLiteral("iphone.radiowaves.left.and.right");
    }
    return QStringLiteral("sparkles");
}

QImage statusIconImage(const QString& symbol, std::int64_t pendingApprovalCount, int side) {
    const int glyphSide = static_cast<int>(std::lround(side * glyphShare));
    const QImage glyph = glyphImage(symbol, glyphSide);
    if (glyph.isNull()) {
        return {};
    }
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter tile(&image);
        tile.setRenderHint(QPainter::Antialiasing);
        tile.setPen(Qt::NoPen);
        tile.setBrush(tileColor);
        tile.drawRoundedRect(QRectF(0, 0, side, side), side * 0.23, side * 0.23);
        const int offset = (side - glyphSide) / 2;
        tile.drawImage(offset, offset, glyph);
    }
    if (pendingApprovalCount < 1) {
        return image;
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const QString text = badgeText(pendingApprovalCount);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(std::max(7, side * 9 / 16));
    painter.setFont(font);
    const int height = std::max(9, side * 5 / 8);
    const int width =
        std::min(side, std::max(height, painter.fontMetrics().horizontalAdvance(text) + height / 2));
    const QRectF badge(side - width, side - height, width, height);

    // A ring of transparency keeps the badge apart from the symbol under it.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRoundedRect(badge.adjusted(-1, -1, 1, 1), height / 2.0 + 1, height / 2.0 + 1);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setBrush(badgeColor);
    painter.drawRoundedRect(badge, height / 2.0, height / 2.0);
    painter.setPen(Qt::white);
    painter.drawText(badge, Qt::AlignCenter, text);
    return image;
}

QIcon statusIcon(const QString& symbol, std::int64_t pendingApprovalCount) {
    QIcon icon;
    for (const int side : traySizes) {
        icon.addPixmap(QPixmap::fromImage(statusIconImage(symbol, pendingApprovalCount, side)));
    }
    return icon;
}

} // namespace oriel::app
