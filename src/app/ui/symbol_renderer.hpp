#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

namespace oriel::app {

// The application's drawings: the monochrome symbols of the interface and the application's icon.

// The symbol `name` at `size` pixels in `color` on a transparent background: what the drawing paints
// black becomes `color`, what it paints white is a hole. A null image when the symbol is unknown.
QImage renderSymbol(const QString& name, QSize size, const QColor& color);

// The application's icon at `size` pixels, in its own colours, its corners rounded.
QImage renderAppIcon(QSize size);

} // namespace oriel::app
