import QtQuick
import QtQuick.Window

// One of the application's monochrome symbols, drawn in one colour.
Image {
    id: symbol

    property string name
    property color color: Theme.primary
    property real size: 12

    width: size
    height: size
    sourceSize: Qt.size(Math.ceil(size * Screen.devicePixelRatio), Math.ceil(size * Screen.devicePixelRatio))
    source: name === "" ? "" : "image://symbol/" + name + "/" + Theme.symbolColor(color)
    fillMode: Image.PreserveAspectFit
    smooth: true
    // Drawn on request and small: kept by the item, not in the process-wide image cache.
    cache: false
}
