import QtQuick

// "Empêcher la veille pendant une tâche active": every change is stored at once by the controller.
OrielCheckBox {
    required property var controller

    text: "Empêcher la veille pendant une tâche active"
    checked: controller.keepAwakeWhileActive
    onToggled: {
        controller.keepAwakeWhileActive = checked
        checked = Qt.binding(() => controller.keepAwakeWhileActive)
    }
}
