import QtQuick
import QtQuick.Window

// The window that shows the popover: frameless against the tray icon, or an ordinary window where no
// tray can hold the icon. The shell places it, shows it and hides it.
Window {
    id: window

    required property var controller
    required property var shell
    // False: an ordinary window with its frame, which stays open when it loses the focus.
    property bool attachedToTray: true

    title: "Oriel Bridge for Antigravity"
    flags: attachedToTray ? (Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint) : Qt.Window
    width: view.implicitWidth
    height: view.implicitHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    color: Theme.background

    // Every opening starts without the token alert.
    onVisibleChanged: {
        if (!visible) {
            view.confirmRotate = false
        }
    }

    MenuBarPopoverView {
        id: view
        objectName: "popoverView"
        controller: window.controller
        shell: window.shell
        onOpenWelcomeWindow: window.shell.openWelcome()
    }

    Rectangle {
        anchors.fill: parent
        visible: window.attachedToTray
        color: "transparent"
        border.width: 1
        border.color: Theme.separator
    }
}
