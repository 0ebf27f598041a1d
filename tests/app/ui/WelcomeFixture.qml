import QtQuick
import Oriel.Views

// The welcome view with its two test doubles, built and destroyed together.
Item {
    property alias controller: controller
    property alias shell: shell
    property alias view: view
    property int dismissCount: 0

    implicitWidth: view.implicitWidth
    implicitHeight: view.implicitHeight

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }
    FakeController {
        id: controller
    }
    FakeShell {
        id: shell
    }
    OrielWelcomeView {
        id: view
        controller: controller
        shell: shell
        dismiss: function () {
            dismissCount += 1
        }
    }
}
