import QtQuick
import QtQuick.Layouts

// A warning across the popover: a triangle and a text on a tinted rounded rectangle.
Rectangle {
    id: banner

    property color tint: Theme.orange
    property real fillOpacity: 0.12
    property alias text: message.text
    property alias textColor: message.color
    property alias textSize: message.font.pixelSize
    property alias maximumLineCount: message.maximumLineCount

    implicitHeight: content.implicitHeight + 16
    radius: 8
    color: Theme.withOpacity(tint, fillOpacity)

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 8
        spacing: 6

        Symbol {
            Layout.alignment: Qt.AlignVCenter
            name: "exclamationmark.triangle.fill"
            color: banner.tint
            size: 13
        }
        Text {
            id: message
            objectName: "message"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            color: Theme.secondary
            font.pixelSize: Theme.caption2
        }
    }
}
