import QtQuick

// A text that opens an address when clicked.
Text {
    id: link

    signal activated

    color: Theme.accent
    font.underline: area.containsMouse

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: link.activated()
    }
}
