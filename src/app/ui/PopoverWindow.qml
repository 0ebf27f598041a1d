import QtQuick

// The window that shows the popover: frameless against the tray icon, or an ordinary window where no
// tray can hold the icon. The shell places it, shows it and hides it.
FittedWindow {
    id: window

    required property var controller
    required property var shell
    // False: an ordinary window with its frame, which stays open when it loses the focus.
    property bool attachedToTray: true
    // The most height the screen has room for; set by the shell.
    property real maximumContentHeight: Infinity

    flags: attachedToTray ? (Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint) : Qt.Window
    view: popoverView

    // Without a tray the panel is the application's window: closing it quits, as its quit button does.
    onClosing: {
        if (!attachedToTray) {
            popoverView.quitApp()
        }
    }

    // Every opening starts without the token alert.
    onVisibleChanged: {
        if (!visible) {
            popoverView.confirmRotate = false
        }
    }

    MenuBarPopoverView {
        id: popoverView
        objectName: "popoverView"
        controller: window.controller
        shell: window.shell
        maximumHeight: window.maximumContentHeight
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
