import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The bridge's control panel, shown from the tray icon: its state, warnings, counters and companion
// sessions, the pairing card, the networks, the settings and the footer. It owns no data: everything
// comes from the controller, and every action is one of the controller's operations.
//
// Never taller than `maximumHeight`: the header and the footer stay in view and the middle scrolls.
Item {
    id: view

    required property var controller
    // The application's own actions: links, folders, the folder chooser, quitting.
    required property var shell
    // True while the token regeneration alert is shown.
    property bool confirmRotate: false
    // The most height the screen has room for; no limit by default.
    property real maximumHeight: Infinity

    // The footer's "QR" button.
    signal openWelcomeWindow

    readonly property var summary: controller.summary

    function statusColor() {
        if (summary.pendingApprovalCount > 0) {
            return Theme.orange
        }
        if (controller.connectedClients > 0) {
            return Theme.green
        }
        if (controller.isRunning) {
            return Theme.blue
        }
        return Theme.secondary
    }

    function statusText() {
        if (controller.isStarting) {
            return "Démarrage…"
        }
        if (!controller.isRunning) {
            return "Arrêté"
        }
        const port = " · port " + controller.config.port
        const count = controller.connectedClients
        if (count < 1) {
            return "En écoute" + port
        }
        if (count === 1) {
            return count + " " + "iPhone connecté" + port
        }
        return count + " " + "appareils connectés" + port
    }

    function restartBridge() {
        controller.refreshStatus()
        if (controller.isRunning) {
            controller.stop()
            controller.restartAfterDelay()
        } else {
            controller.start()
        }
    }

    function quitApp() {
        controller.stop()
        shell.quit()
    }

    implicitWidth: 356
    width: 356
    implicitHeight: Math.min(column.implicitHeight + 32, maximumHeight)

    // Command-Q of the Mac; not StandardKey.Quit, which some desktops leave without keys.
    Shortcut {
        sequence: "Ctrl+Q"
        onActivated: view.quitApp()
    }

    ColumnLayout {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        height: parent.height - 32
        spacing: 14

        // Header.
        RowLayout {
            objectName: "header"
            Layout.fillWidth: true
            spacing: 10

            AppIcon {
                size: 40
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Text {
                    Layout.fillWidth: true
                    text: "Oriel Bridge for Antigravity"
                    color: Theme.primary
                    font.pixelSize: Theme.subheadline
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Row {
                    spacing: 5

                    Dot {
                        objectName: "statusDot"
                        anchors.verticalCenter: parent.verticalCenter
                        diameter: 7
                        color: view.statusColor()
                    }
                    Text {
                        objectName: "statusText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: view.statusText()
                        color: Theme.secondary
                        font.pixelSize: Theme.caption
                    }
                }
            }
            OrielSwitch {
                id: runSwitch
                objectName: "runSwitch"
                checked: view.controller.isRunning
                enabled: !view.controller.isStarting
                onToggled: {
                    if (checked) {
                        view.controller.start()
                    } else {
                        view.controller.stop()
                    }
                    checked = Qt.binding(() => view.controller.isRunning)
                }
            }
        }

        // The middle: what does not fit scrolls, between the header and the footer.
        Flickable {
            id: middle
            objectName: "middle"
            readonly property bool scrolls: contentHeight > height
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: sections.implicitHeight
            Layout.minimumHeight: Math.min(sections.implicitHeight, 60)
            contentWidth: width
            contentHeight: sections.implicitHeight
            clip: scrolls
            interactive: scrolls
            boundsBehavior: Flickable.StopAtBounds
            // In the view's right margin, beside the middle.
            ScrollBar.vertical: ScrollBar {
                objectName: "middleScrollBar"
                parent: view
                x: view.width - 12
                y: column.y + middle.y
                width: 8
                height: middle.height
                policy: middle.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }

            ColumnLayout {
                id: sections
                width: middle.width
                spacing: 14

                InstallBanner {
                    Layout.fillWidth: true
                    compact: true
                    controller: view.controller
                    message: "Requis pour le lancement automatique au démarrage."
                }

                NoticeBanner {
                    objectName: "agyMissingBanner"
                    Layout.fillWidth: true
                    visible: !view.controller.agyInstalled
                    tint: Theme.orange
                    fillOpacity: 0.12
                    text: "Antigravity (agy) introuvable sur ce Mac. Installez Antigravity Desktop pour piloter vos agents depuis votre iPhone."
                }

                NoticeBanner {
                    objectName: "errorBanner"
                    Layout.fillWidth: true
                    visible: view.controller.hasLastError
                    tint: Theme.red
                    fillOpacity: 0.1
                    text: view.controller.lastError
                    textColor: Theme.red
                    textSize: Theme.caption
                    maximumLineCount: 3
                }

                // Counters.
                RowLayout {
                    objectName: "statsRow"
                    Layout.fillWidth: true
                    spacing: 8

                    StatPill {
                        objectName: "sessionsPill"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        title: "Sessions"
                        value: String(view.summary.sessionCount)
                        color: Theme.primary
                    }
                    StatPill {
                        objectName: "runningPill"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        title: "En cours"
                        value: String(view.summary.runningSessionCount)
                        color: Theme.blue
                    }
                    StatPill {
                        objectName: "approvalsPill"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        title: "Approbations"
                        value: String(view.summary.pendingApprovalCount)
                        color: view.summary.pendingApprovalCount > 0 ? Theme.orange : Theme.secondary
                    }
                    StatPill {
                        objectName: "enginePill"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        title: "Moteur"
                        value: view.summary.engineVersion !== "" ? "v" + view.summary.engineVersion : "—"
                        color: Theme.secondary
                    }
                }

                // "Sessions actives".
                Rectangle {
                    objectName: "activeSessionsSection"
                    Layout.fillWidth: true
                    visible: view.summary.activeSessions.length > 0
                    implicitHeight: sessions.implicitHeight + 20
                    radius: 10
                    color: Theme.withOpacity(Theme.quaternary, 0.45)

                    ColumnLayout {
                        id: sessions
                        anchors.fill: parent
                        anchors.margins: 10
                        spacing: 6

                        Text {
                            text: "Sessions actives"
                            color: Theme.secondary
                            font.pixelSize: Theme.caption
                            font.weight: Font.DemiBold
                        }
                        Repeater {
                            model: view.summary.activeSessions
                            SessionRow {
                                required property var modelData
                                objectName: "sessionRow"
                                Layout.fillWidth: true
                                session: modelData
                                shell: view.shell
                            }
                        }
                    }
                }

                PairingCard {
                    Layout.fillWidth: true
                    compact: true
                    controller: view.controller
                    instructions: "Ouvrez Oriel sur iPhone → Connecter mon Mac → Scanner le QR code"
                }

                NetworksSection {
                    objectName: "networksSection"
                    Layout.fillWidth: true
                    controller: view.controller
                }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    color: Theme.separator
                }

                SettingsSection {
                    objectName: "settingsSection"
                    Layout.fillWidth: true
                    controller: view.controller
                    shell: view.shell
                    popover: view
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.separator
        }

        // Footer.
        RowLayout {
            objectName: "footer"
            Layout.fillWidth: true

            OrielButton {
                objectName: "restartButton"
                text: "Redémarrer"
                symbol: "arrow.clockwise"
                textSize: Theme.caption
                onClicked: view.restartBridge()
            }
            OrielButton {
                objectName: "qrButton"
                text: "QR"
                symbol: "qrcode"
                textSize: Theme.caption
                help: "Ouvrir la fenêtre d'appairage"
                onClicked: view.openWelcomeWindow()
            }
            Item {
                Layout.fillWidth: true
            }
            OrielButton {
                objectName: "quitButton"
                text: "Quitter"
                textSize: Theme.caption
                onClicked: view.quitApp()
            }
        }

        // Legal line.
        RowLayout {
            objectName: "legalLine"
            Layout.fillWidth: true
            spacing: 8

            LinkText {
                objectName: "termsLink"
                text: "EULA"
                font.pixelSize: 10
                onActivated: view.shell.openUrl(view.shell.termsURL)
            }
            Text {
                text: "·"
                color: Theme.tertiary
                font.pixelSize: 10
            }
            LinkText {
                objectName: "privacyLink"
                text: "Confidentialité"
                font.pixelSize: 10
                onActivated: view.shell.openUrl(view.shell.privacyURL)
            }
            Item {
                Layout.fillWidth: true
            }
            Text {
                text: "Non affilié à Google LLC"
                color: Theme.tertiary
                font.pixelSize: 10
            }
        }
    }
}
