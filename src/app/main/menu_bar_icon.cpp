#include "app/main/menu_bar_icon.hpp"

#include "app/ui/symbol_renderer.hpp"

#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <algorithm>

namespace oriel::app {

namespace {

constexpr int traySizes[] = {16, 22, 24, 32, 48, 64};
const QColor badgeColor(0xff, 0x3b, 0x30);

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

QImage statusIconImage(const QString& symbol, std::int64_t pendingApprovalCount, int side,
                       const QColor& ink) {
    QImage image = renderSymbol(symbol, QSize(side, side), ink);
    if (image.isNull() || pendingApprovalCount < 1) {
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

QIcon statusIcon(const QString& symbol, std::int64_t pendingApprovalCount, const QColor& ink) {
    QIcon icon;
    for (const int side : traySizes) {
        icon.addPixmap(QPixmap::fromImage(statusIconImage(symbol, pendingApprovalCount, side, ink)));
    }
    return icon;
}

} // namespace oriel::app
