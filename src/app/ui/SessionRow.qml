import QtQuick
import QtQuick.Layouts

// One companion session of the "Sessions actives" list.
RowLayout {
    id: row

    required property var session
    required property var shell

    readonly property bool hasFolder: session.cwd !== "" && session.cwd !== "/"

    spacing: 8

    Dot {
        objectName: "statusDot"
        diameter: 7
        color: row.session.status === "awaitingApproval" ? Theme.orange
             : row.session.status === "running" ? Theme.blue : Theme.secondary
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 1

        Text {
            objectName: "title"
            Layout.fillWidth: true
            text: row.session.title
            color: Theme.primary
            font.pixelSize: Theme.caption
            font.weight: Font.Medium
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Text {
            objectName: "workspaceName"
            Layout.fillWidth: true
            text: row.session.workspaceName
            color: Theme.secondary
            font.pixelSize: Theme.caption2
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }
    OrielButton {
        objectName: "openFolderButton"
        visible: row.hasFolder
        controlSize: "mini"
        symbol: "folder"
        textSize: Theme.caption
        help: "Ouvrir le dossier dans le Finder"
        onClicked: row.shell.openFolder(row.session.cwd)
    }
}
