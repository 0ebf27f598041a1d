import QtQuick

// "Lancer au démarrage du Mac": shows the login item's state as the controller re-read it, and can
// only be changed from an Applications folder.
OrielCheckBox {
    required property var controller

    text: "Lancer au démarrage du Mac"
    checked: controller.launchAtLogin
    enabled: controller.isInApplicationsFolder
    onToggled: {
        controller.setLaunchAtLogin(checked)
        checked = Qt.binding(() => controller.launchAtLogin)
    }
}
