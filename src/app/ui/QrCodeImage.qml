import QtQuick

// The pairing QR code on a white rounded card with a soft shadow; its modules stay sharp.
Item {
    id: card

    required property url source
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
    Image {
        objectName: "qrImage"
        x: 10
        y: 10
        width: card.side
        height: card.side
        source: card.source
        fillMode: Image.PreserveAspectFit
        smooth: false
        mipmap: false
        // Each code replaces the last: nothing to keep in the process-wide image cache.
        cache: false
    }
}
