import QtQuick
import QtQuick.Layouts

// One connection of the welcome window's status card: green when it works, orange otherwise.
RowLayout {
    id: row

    property string symbol
    property string title
    property string value
    property bool ok

    Item {
        implicitWidth: 18
        implicitHeight: icon.height

        Symbol {
            id: icon
            objectName: "symbol"
            anchors.centerIn: parent
            name: row.symbol
            color: row.ok ? Theme.green : Theme.orange
            size: 14
        }
    }
    Text {
        text: row.title
        color: Theme.primary
        font.pixelSize: Theme.caption
    }
    Item {
        Layout.fillWidth: true
    }
    Text {
        objectName: "value"
        text: row.value
        color: row.ok ? Theme.secondary : Theme.orange
        font.pixelSize: Theme.caption2
        font.family: Theme.monospace
        maximumLineCount: 1
    }
}
