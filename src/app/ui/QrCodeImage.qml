import QtQuick
// The module's C++ types (QrCode) are reached through its name.
import Oriel.Views

// The pairing QR code on a white rounded card with a soft shadow. The card's white is the code's
// quiet zone: the code takes the whole card, its modules whole pixels.
Item {
    id: card

    // What the code carries: the pairing link.
    required property string text
    // The design's frame for the code; the card is 10 larger on every side, and the code may use it all.
    property real side: 152
    property real radius: 12
    property real shadowBlur: 4
    property real shadowOffsetY: 1

    implicitWidth: side + 20
    implicitHeight: side + 20

    SoftShadow {
        radius: card.radius
        blur: card.shadowBlur
        offsetY: card.shadowOffsetY
    }
    Rectangle {
        anchors.fill: parent
        radius: card.radius
        color: "#ffffff"
    }
    QrCode {
        objectName: "qrCode"
        anchors.fill: parent
        text: card.text
    }
}
