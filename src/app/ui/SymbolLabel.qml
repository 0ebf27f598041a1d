import QtQuick

// A symbol followed by a text, both in the text's size and colour.
Row {
    id: label

    property string symbol
    property alias text: caption.text
    property alias font: caption.font
    property color color: Theme.primary

    spacing: 5

    Symbol {
        anchors.verticalCenter: parent.verticalCenter
        name: label.symbol
        color: label.color
        size: Math.round(caption.font.pixelSize * 1.2)
    }
    Text {
        id: caption
        anchors.verticalCenter: parent.verticalCenter
        color: label.color
    }
}
