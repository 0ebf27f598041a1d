import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import QtQuick.Templates as T

// A modal alert over its window: a title, a message, a cancel button and a destructive button.
Popup {
    id: alert

    property string title
    property string message
    property string cancelText: "Annuler"
    property string destructiveText

    signal confirmed

    parent: T.Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(280, parent ? parent.width - 32 : 280)
    modal: true
    dim: true
    closePolicy: Popup.CloseOnEscape
    padding: 16

    background: Rectangle {
        radius: 10
        color: Theme.alertBackground
        border.width: 1
        border.color: Theme.separator
    }
    T.Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.18)
    }

    contentItem: ColumnLayout {
        spacing: 8

        AppIcon {
            Layout.alignment: Qt.AlignHCenter
            size: 40
        }
        Text {
            objectName: "alertTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: alert.title
            color: Theme.primary
            font.pixelSize: Theme.body
            font.weight: Font.Bold
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "alertMessage"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: alert.message
            color: Theme.primary
            font.pixelSize: Theme.caption
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 6
            spacing: 8

            OrielButton {
                objectName: "alertCancelButton"
                Layout.fillWidth: true
                text: alert.cancelText
                textSize: Theme.caption
                fillLabel: true
                onClicked: alert.close()
            }
            OrielButton {
                objectName: "alertDestructiveButton"
                Layout.fillWidth: true
                look: "destructive"
                text: alert.destructiveText
                textSize: Theme.caption
                fillLabel: true
                onClicked: {
                    alert.confirmed()
                    alert.close()
                }
            }
        }
    }
}
