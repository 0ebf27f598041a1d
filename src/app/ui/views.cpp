/*
 * Registers the compiled-in module's import root and the "symbol" image provider on an engine, and
 * builds file addresses under the same root.
 */
#include "app/ui/views.hpp"

#include "app/ui/symbol_image_provider.hpp"

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Oriel_ViewsPlugin)

namespace oriel::app {

namespace {
constexpr char moduleRoot[] = "qrc:/qt/qml";
}

void installViews(QQmlEngine& engine) {
    engine.addImportPath(QString::fromLatin1(moduleRoot));
    // The engine takes ownership of the provider.
    engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
}

QUrl viewUrl(const char* fileName) {
    return QUrl(QStringLiteral("%1/Oriel/Views/%2").arg(QLatin1String(moduleRoot), QLatin1String(fileName)));
}

} // namespace oriel::app
