import QtQuick
import QtTest
import Oriel.Views

// The popover's settings: launch at login, keep-awake, the projects folder and the token.
ViewTestCase {
    name: "Settings"
    fixture: Component {
        PopoverFixture {}
    }

    function test_launchAtLogin() {
        const outside = make({ isInApplicationsFolder: false, launchAtLoginRequiresApproval: true })
        const disabled = child(outside.view, "launchAtLoginCheckBox")
        compare(disabled.text, "Lancer au démarrage du Mac")
        verify(!disabled.enabled)
        mouseClick(disabled)
        compare(outside.controller.calls, [])
        // Approval asked for: the button shows even outside Applications, and touches no setting.
        const allow = child(outside.view, "allowLoginItemButton")
        verify(allow.visible)
        mouseClick(allow)
        compare(outside.shell.callNames(), ["openLoginItemsSettings"])
        compare(outside.controller.calls, [])

        const inside = make({ isInApplicationsFolder: true })
        const box = child(inside.view, "launchAtLoginCheckBox")
        verify(box.enabled)
        verify(!child(inside.view, "allowLoginItemButton").visible)
        mouseClick(box)
        compare(inside.controller.calls, [{ name: "setLaunchAtLogin", args: [true] }])
        // It shows the state the controller read back, not the click.
        verify(!box.checked)
        inside.controller.launchAtLogin = true
        verify(box.checked)
    }

    function test_keepAwake() {
        const popover = make({ keepAwakeWhileActive: true, isKeepAwakeHeld: false })
        const box = child(popover.view, "keepAwakeCheckBox")
        const badge = child(popover.view, "awakeBadge")
        compare(box.text, "Empêcher la veille pendant une tâche active")
        verify(box.checked)
        verify(!badge.visible)
        popover.controller.isKeepAwakeHeld = true
        verify(badge.visible)
        screenshot(popover.view, "popover-awake")
        mouseClick(box)
        compare(popover.controller.calls, [{ name: "setKeepAwakeWhileActive", args: [false] }])
        verify(!box.checked)
    }

    function test_projectsFolder() {
        const longRoot = "/home/ana/Documents/Clients/Larkmoor/Produits/Oriel/Espaces de travail/projets-2024"
        const popover = make({ config: { port: 8787, workspacesRoot: longRoot } })
        const path = child(popover.view, "workspacesRoot")
        compare(path.text, longRoot)
        verify(path.truncated)
        compare(path.elide, Text.ElideLeft)

        popover.shell.chosenFolder = ""
        mouseClick(child(popover.view, "chooseFolderButton"))
        compare(popover.shell.calls, [{ name: "chooseFolder", args: [longRoot] }])
        compare(popover.controller.calls, [])

        popover.shell.chosenFolder = "/home/ana/Code"
        mouseClick(child(popover.view, "chooseFolderButton"))
        compare(popover.controller.calls, [{ name: "chooseWorkspacesRoot", args: ["/home/ana/Code"] }])
    }

    function test_regenerationConfirmsFirst() {
        const popover = make({ qrImage: sampleQrImage, pairingURL: samplePairingURL })
        const alert = child(popover.view, "regenerateAlert")
        const regenerate = child(popover.view, "regenerateButton")

        mouseClick(regenerate)
        verify(popover.view.confirmRotate)
        tryCompare(alert, "opened", true, patience)
        compare(child(alert.contentItem, "alertTitle").text, "Régénérer le token ?")
        compare(child(alert.contentItem, "alertMessage").text, "Vous devrez rescanner le QR code sur votre iPhone.")
        compare(popover.controller.calls, [])
        screenshot(popover, "popover-regenerate-alert")

        mouseClick(child(alert.contentItem, "alertCancelButton"))
        tryCompare(alert, "visible", false, patience)
        verify(!popover.view.confirmRotate)
        compare(popover.controller.calls, [])

        // It can be raised again, and this time confirmed.
        mouseClick(regenerate)
        tryCompare(alert, "opened", true, patience)
        const confirm = child(alert.contentItem, "alertDestructiveButton")
        compare(confirm.text, "Régénérer")
        mouseClick(confirm)
        tryCompare(alert, "visible", false, patience)
        verify(!popover.view.confirmRotate)
        compare(popover.controller.callNames(), ["regenerateToken"])
    }
}
