import QtQuick
import QtQuick.Templates as T

// A switch without a visible label.
T.Switch {
    id: toggle

    implicitWidth: 32
    implicitHeight: 18
    opacity: enabled ? 1 : 0.45

    indicator: Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: toggle.checked ? Theme.accent : Theme.withOpacity(Theme.ink, Theme.dark ? 0.25 : 0.15)

        Rectangle {
            width: parent.height - 2
            height: width
            radius: width / 2
            y: 1
            x: toggle.checked ? parent.width - width - 1 : 1
            color: "#ffffff"
            border.width: 0.5
            border.color: Qt.rgba(0, 0, 0, 0.15)

            Behavior on x {
                NumberAnimation {
                    duration: 120
                }
            }
        }
    }
    contentItem: Item {}
}
