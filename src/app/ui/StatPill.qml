import QtQuick

// One counter tile of the popover: its value over its caption.
Item {
    id: pill

    required property string title
    required property string value
    property color color: Theme.primary

    implicitWidth: Math.max(valueText.implicitWidth, titleText.implicitWidth)
    implicitHeight: column.implicitHeight + 12

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: Theme.withOpacity(Theme.quaternary, 0.45)
    }
    Column {
        id: column
        anchors.centerIn: parent
        width: parent.width
        spacing: 2

        Text {
            id: valueText
            objectName: "value"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: pill.value
            color: pill.color
            font.pixelSize: Theme.caption
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
        Text {
            id: titleText
            objectName: "title"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: pill.title
            color: Theme.secondary
            font.pixelSize: 9
            elide: Text.ElideRight
        }
    }
}
