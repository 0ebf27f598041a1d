import QtQuick

// A blurred shadow under a rounded rectangle of the parent's size, made of layered outlines so that
// it needs no shader.
Item {
    id: shadow

    property real radius: 12
    property real blur: 4
    property real offsetX: 0
    property real offsetY: 1
    property color color: Qt.rgba(0, 0, 0, 0.08)

    anchors.fill: parent
    anchors.leftMargin: offsetX
    anchors.rightMargin: -offsetX
    anchors.topMargin: offsetY
    anchors.bottomMargin: -offsetY
    z: -1

    Repeater {
        model: Math.max(1, Math.round(shadow.blur))
        Rectangle {
            required property int index
            readonly property real spread: index + 1 - shadow.blur / 2
            x: -spread
            y: -spread
            width: shadow.width + 2 * spread
            height: shadow.height + 2 * spread
            radius: shadow.radius + spread
            color: Qt.rgba(shadow.color.r, shadow.color.g, shadow.color.b,
                           shadow.color.a / Math.max(1, Math.round(shadow.blur)))
        }
    }
}
