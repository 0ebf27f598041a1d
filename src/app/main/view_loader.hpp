#pragma once

#include <QVariantMap>
#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace oriel::app {

// Builds the window of the views' file `fileName` with its required properties. Throws
// std::runtime_error with the QML errors when it cannot.
std::unique_ptr<QQuickWindow> loadWindow(QQmlEngine& engine, const char* fileName,
                                         const QVariantMap& properties);

} // namespace oriel::app
