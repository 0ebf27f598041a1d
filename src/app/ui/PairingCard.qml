import QtQuick
import QtQuick.Layouts

// The pairing QR code, when there is one, what to do with it and the copy-link button; `compact` in
// the popover, larger in the welcome window.
Rectangle {
    id: card

    required property var controller
    // How to pair, under the code.
    required property string instructions
    property bool compact: false

    readonly property real inset: compact ? 12 : 14

    objectName: "pairingCard"
    implicitHeight: column.implicitHeight + 2 * inset
    radius: compact ? 12 : 14
    color: Theme.withOpacity(Theme.quaternary, 0.45)

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: card.inset
        spacing: card.compact ? 8 : 10

        QrCodeImage {
            Layout.alignment: Qt.AlignHCenter
            visible: card.controller.qrImage.toString() !== ""
            text: card.controller.pairingURL
            side: card.compact ? 152 : 170
            radius: card.compact ? 12 : 14
            shadowBlur: card.compact ? 4 : 5
            shadowOffsetY: card.compact ? 1 : 2
        }
        Text {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: card.instructions
            color: Theme.secondary
            font.pixelSize: card.compact ? Theme.caption2 : Theme.caption
            wrapMode: Text.Wrap
        }
        CopyLinkButton {
            objectName: "copyLinkButton"
            Layout.fillWidth: true
            controller: card.controller
            textWeight: card.compact ? Font.Medium : Font.DemiBold
        }
    }
}
