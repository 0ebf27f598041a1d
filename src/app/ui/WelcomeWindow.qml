import QtQuick
import QtQuick.Window

// The single welcome and pairing window: exactly the size of its content.
Window {
    id: window

    required property var controller
    required property var shell

    title: "Oriel Bridge for Antigravity"
    width: view.implicitWidth
    height: view.implicitHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    color: Theme.background

    OrielWelcomeView {
        id: view
        objectName: "welcomeView"
        controller: window.controller
        shell: window.shell
        dismiss: function () {
            window.close()
        }
    }
}
