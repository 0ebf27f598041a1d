import QtQuick
import QtQuick.Window

// The application's own icon, its corners already rounded by the drawing.
Image {
    property real size: 40

    width: size
    height: size
    sourceSize: Qt.size(Math.ceil(size * Screen.devicePixelRatio), Math.ceil(size * Screen.devicePixelRatio))
    source: "image://symbol/app-icon"
    smooth: true
    // Drawn on request and small: kept by the item, not in the process-wide image cache.
    cache: false
    mipmap: true
}
