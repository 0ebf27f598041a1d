import QtQuick
import QtQuick.Layouts

// The popover's settings: launch at login, keep-awake, the projects folder and the security token.
// Every control reads the controller and writes through one of its operations.
ColumnLayout {
    id: section

    required property var controller
    required property var shell
    // The popover, which holds whether the token confirmation is shown.
    required property Item popover

    spacing: 8

    RowLayout {
        objectName: "launchAtLoginRow"
        Layout.fillWidth: true

        LaunchAtLoginCheckBox {
            objectName: "launchAtLoginCheckBox"
            Layout.fillWidth: true
            controller: section.controller
        }
        OrielButton {
            objectName: "allowLoginItemButton"
            visible: section.controller.launchAtLoginRequiresApproval
            text: "Autoriser…"
            textSize: Theme.caption2
            controlSize: "mini"
            onClicked: section.shell.openLoginItemsSettings()
        }
    }

    RowLayout {
        objectName: "keepAwakeRow"
        Layout.fillWidth: true

        KeepAwakeCheckBox {
            objectName: "keepAwakeCheckBox"
            Layout.fillWidth: true
            controller: section.controller
        }
        Rectangle {
            objectName: "awakeBadge"
            visible: section.controller.isKeepAwakeHeld
            implicitWidth: awake.implicitWidth + 12
            implicitHeight: awake.implicitHeight + 4
            radius: height / 2
            color: Theme.withOpacity(Theme.green, 0.14)

            Text {
                id: awake
                anchors.centerIn: parent
                text: "Éveillé"
                color: Theme.green
                font.pixelSize: 9
                font.weight: Font.Bold
            }
        }
    }

    RowLayout {
        objectName: "projectsFolderRow"
        Layout.fillWidth: true

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1

            Text {
                text: "Dossier Projets"
                color: Theme.primary
                font.pixelSize: Theme.caption
                font.weight: Font.Medium
            }
            Text {
                objectName: "workspacesRoot"
                Layout.fillWidth: true
                text: section.controller.config.workspacesRoot
                color: Theme.secondary
                font.pixelSize: Theme.caption2
                font.family: Theme.monospace
                elide: Text.ElideLeft
                maximumLineCount: 1
            }
        }
        OrielButton {
            objectName: "chooseFolderButton"
            text: "Choisir…"
            textSize: Theme.caption2
            controlSize: "small"
            onClicked: {
                const folder = section.shell.chooseFolder(section.controller.config.workspacesRoot)
                if (folder !== "") {
                    section.controller.chooseWorkspacesRoot(folder)
                }
            }
        }
    }

    RowLayout {
        objectName: "tokenRow"
        Layout.fillWidth: true

        Text {
            Layout.fillWidth: true
            text: "Token de sécurité"
            color: Theme.secondary
            font.pixelSize: Theme.caption
        }
        OrielButton {
            objectName: "regenerateButton"
            text: "Régénérer"
            textSize: Theme.caption2
            controlSize: "small"
            onClicked: section.popover.confirmRotate = true
        }
    }

    ConfirmationAlert {
        id: rotateAlert
        objectName: "regenerateAlert"
        title: "Régénérer le token ?"
        message: "Vous devrez rescanner le QR code sur votre iPhone."
        destructiveText: "Régénérer"
        onConfirmed: section.controller.regenerateToken()
        onClosed: section.popover.confirmRotate = false
    }
    Connections {
        target: section.popover
        function onConfirmRotateChanged() {
            if (section.popover.confirmRotate) {
                rotateAlert.open()
            } else {
                rotateAlert.close()
            }
        }
    }
}
