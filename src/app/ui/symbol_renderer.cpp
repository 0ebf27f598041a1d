#include "app/ui/symbol_renderer.hpp"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

namespace oriel::app {

namespace {

QString symbolPath(const QString& name) {
    return QStringLiteral(":/oriel/symbols/%1.svg").arg(name);
}

QImage render(const QString& path, QSize size) {
    QSvgRenderer renderer(path);
    if (!renderer.isValid() || size.isEmpty()) {
        return {};
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

// Whether `name` is one of the symbols.
bool hasSymbol(const QString& name) {
    // A name is a file name: no folder, no way out of the symbols.
    return !name.isEmpty() && !name.contains(u'/') && QFile::exists(symbolPath(name));
}

} // namespace

QImage renderSymbol(const QString& name, QSize size, const QColor& color) {
    if (!hasSymbol(name)) {
        return {};
    }
    QImage image = render(symbolPath(name), size);
    if (image.isNull()) {
        return {};
    }
    // Black ink keeps its coverage, white ink is a hole; grey between the two is partly both.
    const QRgb tint = color.rgba();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int alpha = qAlpha(pixel);
            if (alpha == 0) {
                continue;
            }
            // Premultiplied: the grey of the drawing is the channel over the coverage.
            const int grey = (qRed(pixel) + qGreen(pixel) + qBlue(pixel)) / 3;
            const int ink = alpha - grey;
            const int outAlpha = ink * qAlpha(tint) / 255;
            line[x] = qRgba(qRed(tint) * outAlpha / 255, qGreen(tint) * outAlpha / 255,
                            qBlue(tint) * outAlpha / 255, outAlpha);
        }
    }
    return image;
}

QImage renderAppIcon(QSize size) {
    return render(symbolPath(QStringLiteral("app-icon")), size);
}

} // namespace oriel::app
