import QtQuick
import QtQuick.Layouts
import "Labels.js" as Labels

// The welcome and pairing window's content: the introduction, the copy into Applications, the QR
// code, the three connections, the two settings, the independence notice and the finish button.
Item {
    id: view

    required property var controller
    // The application's own actions and its two stored flags (acceptedEULA, welcomeShown).
    required property var shell
    // Closes the window that shows the view.
    property var dismiss: function () {}

    readonly property bool acceptedEULA: shell.acceptedEULA

    function finishWelcome() {
        shell.acceptedEULA = true
        shell.welcomeShown = true
        dismiss()
    }

    function finishButtonLabel() {
        return acceptedEULA ? "Terminé — Garder dans la barre des menus"
                            : "Accepter l'EULA et garder dans la barre des menus"
    }

    implicitWidth: 440
    width: 440
    implicitHeight: column.implicitHeight + 40

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: parent.width - 40
        spacing: 14

        // Header.
        RowLayout {
            objectName: "header"
            Layout.fillWidth: true
            spacing: 12

            AppIcon {
                size: 48
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 3

                Text {
                    text: "Oriel Bridge for Antigravity"
                    color: Theme.primary
                    font.pixelSize: Theme.title3
                    font.weight: Font.Bold
                }
                Row {
                    spacing: 5

                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "arrow.up.right.circle.fill"
                        color: Theme.blue
                        size: 13
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Actif dans votre barre des menus en haut à droite"
                        color: Theme.secondary
                        font.pixelSize: Theme.caption
                    }
                }
            }
        }

        InstallBanner {
            Layout.fillWidth: true
            controller: view.controller
            message: "Déplacez Oriel Bridge dans Applications pour le lancement automatique."
        }

        PairingCard {
            Layout.fillWidth: true
            controller: view.controller
            instructions: "Ouvrez Oriel sur votre iPhone ou iPad → Connecter mon Mac → Scanner le QR code"
        }

        // Status card.
        Rectangle {
            objectName: "statusCard"
            Layout.fillWidth: true
            implicitHeight: status.implicitHeight + 24
            radius: 12
            color: Theme.withOpacity(Theme.quaternary, 0.35)

            ColumnLayout {
                id: status
                anchors.fill: parent
                anchors.margins: 12
                spacing: 8

                WelcomeStatusRow {
                    objectName: "wifiRow"
                    Layout.fillWidth: true
                    symbol: "wifi"
                    title: "Wi-Fi local (Bonjour)"
                    ok: view.controller.isRunning && view.controller.lanHost !== ""
                    value: Labels.lanAddressText(view.controller)
                }
                RowLayout {
                    id: iCloudRow
                    objectName: "iCloudRow"
                    Layout.fillWidth: true

                    readonly property bool active: view.controller.cloudKitStatus === "active"

                    Item {
                        implicitWidth: 18
                        implicitHeight: iCloudSymbol.height

                        Symbol {
                            id: iCloudSymbol
                            objectName: "symbol"
                            anchors.centerIn: parent
                            name: "icloud.fill"
                            color: iCloudRow.active ? Theme.green : Theme.orange
                            size: 14
                        }
                    }
                    Text {
                        text: "iCloud Privé (5G)"
                        color: Theme.primary
                        font.pixelSize: Theme.caption
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                    OrielButton {
                        objectName: "openICloudButton"
                        visible: view.controller.cloudKitStatus === "noAccount"
                        text: "Ouvrir iCloud…"
                        textSize: Theme.caption2
                        controlSize: "mini"
                        onClicked: view.controller.openICloudSettings()
                    }
                    Text {
                        objectName: "value"
                        visible: view.controller.cloudKitStatus !== "noAccount"
                        text: view.controller.cloudKitStatusLabel
                        color: iCloudRow.active ? Theme.green : Theme.secondary
                        font.pixelSize: Theme.caption2
                        font.weight: Font.Medium
                    }
                }
                WelcomeStatusRow {
                    objectName: "agentRow"
                    Layout.fillWidth: true
                    symbol: "sparkles"
                    title: "Antigravity (agy)"
                    ok: view.controller.agyInstalled
                    value: view.controller.agyInstalled ? "Détecté" : "Non détecté"
                }
            }
        }

        // Settings checkboxes.
        ColumnLayout {
            objectName: "settingsToggles"
            Layout.fillWidth: true
            spacing: 6

            LaunchAtLoginCheckBox {
                objectName: "launchAtLoginCheckBox"
                Layout.fillWidth: true
                controller: view.controller
            }
            KeepAwakeCheckBox {
                objectName: "keepAwakeCheckBox"
                Layout.fillWidth: true
                controller: view.controller
            }
        }

        // Legal card.
        Rectangle {
            objectName: "legalCard"
            Layout.fillWidth: true
            implicitHeight: legal.implicitHeight + 20
            radius: 10
            color: Theme.withOpacity(Theme.orange, 0.08)

            ColumnLayout {
                id: legal
                anchors.fill: parent
                anchors.margins: 10
                spacing: 6

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 7

                    Symbol {
                        Layout.alignment: Qt.AlignTop
                        name: "exclamationmark.shield.fill"
                        color: Theme.orange
                        size: 12
                    }
                    Text {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        text: "Application indépendante non affiliée à Google LLC. Les commandes approuvées depuis Oriel Remote for Antigravity s'exécutent localement sur ce Mac sous votre contrôle."
                        color: Theme.secondary
                        font.pixelSize: Theme.caption2
                        wrapMode: Text.Wrap
                    }
                }
                RowLayout {
                    spacing: 10

                    LinkText {
                        objectName: "termsLink"
                        text: "Conditions d'utilisation (EULA)"
                        font.pixelSize: Theme.caption2
                        onActivated: view.shell.openUrl(view.shell.termsURL)
                    }
                    Text {
                        text: "·"
                        color: Theme.tertiary
                        font.pixelSize: Theme.caption2
                    }
                    LinkText {
                        objectName: "privacyLink"
                        text: "Politique de confidentialité"
                        font.pixelSize: Theme.caption2
                        onActivated: view.shell.openUrl(view.shell.privacyURL)
                    }
                }
            }
        }

        OrielButton {
            objectName: "finishButton"
            Layout.fillWidth: true
            look: "prominent"
            controlSize: "large"
            text: view.finishButtonLabel()
            textSize: Theme.subheadline
            textWeight: Font.DemiBold
            fillLabel: true
            topPadding: 6
            bottomPadding: 6
            onClicked: view.finishWelcome()
        }
    }
}
