import QtQuick

// The single welcome and pairing window: exactly the size of its content.
FittedWindow {
    id: window

    required property var controller
    required property var shell

    view: welcomeView

    OrielWelcomeView {
        id: welcomeView
        objectName: "welcomeView"
        controller: window.controller
        shell: window.shell
        dismiss: function () {
            window.close()
        }
    }
}
