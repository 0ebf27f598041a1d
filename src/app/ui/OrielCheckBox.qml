import QtQuick
import QtQuick.Templates as T

// A checkbox whose label is one caption text.
T.CheckBox {
    id: box

    implicitWidth: indicator.width + spacing + contentItem.implicitWidth
    implicitHeight: Math.max(indicator.height, contentItem.implicitHeight)
    spacing: 6
    opacity: enabled ? 1 : 0.45
    font.pixelSize: Theme.caption

    indicator: Rectangle {
        x: 0
        y: (box.height - height) / 2
        width: 14
        height: 14
        radius: 3.5
        color: box.checked ? Theme.accent : (Theme.dark ? "#3a3a3c" : "#ffffff")
        border.width: box.checked ? 0 : 1
        border.color: Theme.withOpacity(Theme.ink, 0.25)

        Symbol {
            anchors.centerIn: parent
            visible: box.checked
            name: "checkmark"
            color: "#ffffff"
            size: 10
        }
    }

    contentItem: Text {
        leftPadding: box.indicator.width + box.spacing
        verticalAlignment: Text.AlignVCenter
        text: box.text
        font: box.font
        color: Theme.primary
        wrapMode: Text.WordWrap
    }
}
