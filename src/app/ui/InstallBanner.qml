import QtQuick
import QtQuick.Layouts

// The invitation to copy the application into Applications, shown while it runs from elsewhere;
// `compact` in the popover, larger in the welcome window.
Rectangle {
    id: banner

    required property var controller
    // The line under the title.
    required property string message
    property bool compact: false

    readonly property real inset: compact ? 9 : 10

    objectName: "installBanner"
    visible: !controller.isInApplicationsFolder
    implicitHeight: row.implicitHeight + 2 * inset
    radius: 10
    color: Theme.withOpacity(Theme.blue, 0.1)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: banner.inset
        spacing: banner.compact ? 8 : 10

        Symbol {
            name: "arrow.down.app.fill"
            color: Theme.blue
            size: banner.compact ? 16 : 18
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: banner.compact ? 1 : 2

            Text {
                Layout.fillWidth: true
                text: "Installer dans Applications"
                color: Theme.primary
                font.pixelSize: Theme.caption
                font.weight: Font.DemiBold
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: banner.message
                color: Theme.secondary
                font.pixelSize: Theme.caption2
                wrapMode: Text.Wrap
            }
        }
        OrielButton {
            objectName: "installButton"
            look: "prominent"
            controlSize: "small"
            text: "Installer"
            textSize: banner.compact ? Theme.caption2 : Theme.body
            textWeight: banner.compact ? Font.DemiBold : Font.Normal
            onClicked: banner.controller.installInApplications()
        }
    }
}
