import QtQuick
import Oriel.Views

// A popover with its two test doubles, built and destroyed together.
Item {
    property alias controller: controller
    property alias shell: shell
    property alias view: view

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
    MenuBarPopoverView {
        id: view
        controller: controller
        shell: shell
    }
}
