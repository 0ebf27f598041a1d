/*
 * Encodes the text once per change, and recomputes the module size whenever the text, the item's
 * size, the pixel ratio or the scene changes. Paint then draws only the dark modules in device
 * pixels, so that each module covers whole pixels. Relayout and paint share code_ and
 * modulePixels_.
 */
#include "app/ui/qr_code_item.hpp"

#include "transport/lan/network_helper.hpp"

#include <QPainter>
#include <QQuickWindow>
#include <cmath>

namespace oriel::app {

QrCodeItem::QrCodeItem(QQuickItem* parent)
    : QQuickPaintedItem(parent) {
    // Modules are whole pixels: neither blending at their edges nor filtering of the texture.
    setAntialiasing(false);
    setSmooth(false);
    setMipmap(false);
}

void QrCodeItem::setText(const QString& text) {
    if (text == text_) {
        return;
    }
    text_ = text;
    // An empty text gives no code without calling the encoder.
    code_ = text.isEmpty() ? std::nullopt : transport::NetworkHelper::qrCode(text.toStdString());
    Q_EMIT textChanged();
    relayout();
}

qreal QrCodeItem::devicePixelRatio() const {
    // Before the item is in a window there is no ratio to read, so 1 is assumed.
    return window() != nullptr ? window()->effectiveDevicePixelRatio() : 1.0;
}

void QrCodeItem::relayout() {
    int pixels = 0;
    if (code_) {
        const qreal side = std::floor(std::min(width(), height()) * devicePixelRatio());
        // Example: a 200 by 180 item at ratio 2 gives a side of 360 device pixels. A 25-module
        // code plus 8 quiet modules is 33, so a module takes 360 / 33 = 10 pixels. A side too
        // small for one pixel per module gives 0, and paint then draws nothing.
        pixels = static_cast<int>(side) / (code_->size + 2 * quietZoneModules);
    }
    if (pixels != modulePixels_) {
        modulePixels_ = pixels;
        Q_EMIT layoutChanged();
    } else if (!code_) {
        Q_EMIT layoutChanged();
    }
    update();
}

void QrCodeItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    relayout();
}

void QrCodeItem::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickPaintedItem::itemChange(change, value);
    // Both can change the pixel ratio: a new ratio for the window, or a move into another window.
    if (change == ItemDevicePixelRatioHasChanged || change == ItemSceneChange) {
        relayout();
    }
}

void QrCodeItem::paint(QPainter* painter) {
    if (!code_ || modulePixels_ < 1) {
        return;
    }
    // In device pixels, so that every module covers whole ones.
    const qreal ratio = devicePixelRatio();
    painter->save();
    painter->scale(1 / ratio, 1 / ratio);
    painter->setRenderHint(QPainter::Antialiasing, false);
    const int codeSide = code_->size * modulePixels_;
    // Centres in whole device pixels. For example, a width of 360 and 25 modules of 10 pixels give
    // left = (360 - 250) / 2 = 55; the quiet zone is the light margin left around the code.
    const int left = static_cast<int>(std::floor(width() * ratio) - codeSide) / 2;
    const int top = static_cast<int>(std::floor(height() * ratio) - codeSide) / 2;
    for (int row = 0; row < code_->size; ++row) {
        for (int column = 0; column < code_->size; ++column) {
            if (code_->isDark(row, column)) {
                painter->fillRect(left + column * modulePixels_, top + row * modulePixels_, modulePixels_,
                                  modulePixels_, Qt::black);
            }
        }
    }
    painter->restore();
}

} // namespace oriel::app
