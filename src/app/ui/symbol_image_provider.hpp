#pragma once

#include <QQuickImageProvider>

namespace oriel::app {

// Serves "image://symbol/<name>/<AARRGGBB>" (a symbol in that colour, hexadecimal) and
// "image://symbol/app-icon" (the application's icon) to the views, drawn at the size asked for.
class SymbolImageProvider final : public QQuickImageProvider {
public:
    SymbolImageProvider();

    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

} // namespace oriel::app
