import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic as Controls
import "Labels.js" as Labels

// "Réseaux disponibles": one row per link to the companion (the local network, the iCloud sync and
// the desktop IDE's sidecar).
ColumnLayout {
    id: section

    required property var controller

    readonly property bool iCloudNeedsAccount: controller.cloudKitStatus === "noAccount"
    readonly property bool hasCloudKitError: controller.cloudKitError !== ""

    spacing: 6

    Text {
        text: "Réseaux disponibles"
        color: Theme.secondary
        font.pixelSize: Theme.caption
        font.weight: Font.DemiBold
    }

    RowLayout {
        objectName: "wifiRow"
        Layout.fillWidth: true

        SymbolLabel {
            symbol: "wifi"
            text: "Wi-Fi (Bonjour)"
            font.pixelSize: Theme.caption
        }
        Item {
            Layout.fillWidth: true
        }
        Text {
            objectName: "wifiValue"
            text: Labels.lanAddressText(section.controller)
            color: Theme.secondary
            font.pixelSize: Theme.caption
            font.family: Theme.monospace
        }
    }

    RowLayout {
        objectName: "iCloudRow"
        Layout.fillWidth: true

        SymbolLabel {
            symbol: "icloud.fill"
            text: "iCloud Privé (5G)"
            font.pixelSize: Theme.caption
        }
        Item {
            Layout.fillWidth: true
        }
        OrielButton {
            objectName: "openICloudButton"
            visible: section.iCloudNeedsAccount
            text: "Ouvrir iCloud…"
            textSize: Theme.caption2
            controlSize: "mini"
            onClicked: section.controller.openICloudSettings()
        }
        Row {
            objectName: "iCloudStatusBadge"
            visible: !section.iCloudNeedsAccount
            spacing: 4

            readonly property string help: section.hasCloudKitError
                                           ? section.controller.cloudKitError
                                           : "Synchro chiffrée via votre compte iCloud privé (0 serveur tiers)"

            Controls.ToolTip.visible: badgeHover.hovered
            Controls.ToolTip.text: help
            Controls.ToolTip.delay: 600

            HoverHandler {
                id: badgeHover
            }
            Dot {
                objectName: "iCloudDot"
                anchors.verticalCenter: parent.verticalCenter
                diameter: 6
                color: section.controller.cloudKitStatus === "active" ? Theme.green
                     : section.controller.cloudKitStatus === "checking" ? Theme.orange : Theme.red
            }
            Text {
                objectName: "iCloudLabel"
                anchors.verticalCenter: parent.verticalCenter
                readonly property bool active: section.controller.cloudKitStatus === "active"
                text: section.controller.cloudKitStatusLabel
                color: active ? Theme.green : Theme.secondary
                font.pixelSize: Theme.caption2
                font.weight: active ? Font.Medium : Font.Normal
                maximumLineCount: 1
            }
        }
    }

    Text {
        objectName: "iCloudError"
        Layout.fillWidth: true
        visible: section.hasCloudKitError
        text: section.controller.cloudKitError
        color: Theme.orange
        font.pixelSize: Theme.caption2
        wrapMode: Text.Wrap
        elide: Text.ElideRight
        maximumLineCount: 2
    }

    RowLayout {
        objectName: "desktopSyncRow"
        Layout.fillWidth: true
        visible: section.controller.agyInstalled

        SymbolLabel {
            symbol: "arrow.left.arrow.right.circle"
            text: "Sync Desktop Live"
            font.pixelSize: Theme.caption
        }
        Item {
            Layout.fillWidth: true
        }
        Row {
            objectName: "sidecarLiveBadge"
            visible: section.controller.sidecarLive
            spacing: 4

            Dot {
                anchors.verticalCenter: parent.verticalCenter
                diameter: 6
                color: Theme.green
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Sidecar actif"
                color: Theme.green
                font.pixelSize: Theme.caption2
                font.weight: Font.Medium
            }
        }
        Text {
            objectName: "sidecarRestartHint"
            visible: !section.controller.sidecarLive && section.controller.sidecarInstalled
            text: "Relancez Antigravity.app"
            color: Theme.orange
            font.pixelSize: Theme.caption2
        }
        OrielButton {
            objectName: "installSidecarButton"
            visible: !section.controller.sidecarLive && !section.controller.sidecarInstalled
            text: "Installer"
            textSize: Theme.caption2
            controlSize: "mini"
            onClicked: section.controller.installSidecar()
        }
    }
}
