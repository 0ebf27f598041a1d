#pragma once

#include "transport/lan/qr_code.hpp"

#include <QQuickPaintedItem>
#include <QString>
#include <QtQmlIntegration>
#include <optional>

namespace oriel::app {

// A QR code drawn sharp for a camera: every module the same whole number of device pixels, as large as
// the item allows while leaving the quiet zone of four light modules that the QR standard asks, all
// inside the item; the code centred. Only the dark modules are painted: what lies under the item
// (white) is the light.
class QrCodeItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(QrCode)

    // What the code carries; nothing is drawn when it is empty or too long for a code.
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    // The modules a side of the code has, and the device pixels a module takes; 0 without a code.
    Q_PROPERTY(int moduleCount READ moduleCount NOTIFY layoutChanged)
    Q_PROPERTY(int modulePixels READ modulePixels NOTIFY layoutChanged)

public:
    static constexpr int quietZoneModules = 4;

    explicit QrCodeItem(QQuickItem* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    int moduleCount() const { return code_ ? code_->size : 0; }
    int modulePixels() const { return modulePixels_; }

    void paint(QPainter* painter) override;

signals:
    void textChanged();
    void layoutChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    qreal devicePixelRatio() const;
    void relayout();

    QString text_;
    std::optional<transport::QRMatrix> code_;
    int modulePixels_ = 0;
};

} // namespace oriel::app
