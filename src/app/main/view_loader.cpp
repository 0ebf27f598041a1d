/*
 * Builds a window from one QML file of the views' module and gives the caller sole ownership of
 * it. Either failure, loading or creating, throws with QML's error text.
 */
#include "app/main/view_loader.hpp"

#include "app/ui/views.hpp"

#include <QQmlComponent>
#include <QQuickWindow>
#include <stdexcept>

namespace oriel::app {

std::unique_ptr<QQuickWindow> loadWindow(QQmlEngine& engine, const char* fileName,
                                         const QVariantMap& properties) {
    QQmlComponent component(&engine, viewUrl(fileName));
    // Creating from a component that failed to load would crash rather than fail.
    if (!component.isReady()) {
        throw std::runtime_error("cannot load " + std::string(fileName) + ": " +
                                 component.errorString().toStdString());
    }
    // Held here so that an object that is not a window is deleted when the throw below leaves.
    std::unique_ptr<QObject> object(component.createWithInitialProperties(properties));
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    if (window == nullptr) {
        throw std::runtime_error("cannot build " + std::string(fileName) + ": " +
                                 component.errorString().toStdString());
    }
    // Ownership moves to the returned pointer; nothing is deleted on the way.
    object.release();
    return std::unique_ptr<QQuickWindow>(window);
}

} // namespace oriel::app
