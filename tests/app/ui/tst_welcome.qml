import QtQuick
import QtTest
import Oriel.Views

// The welcome window's content.
ViewTestCase {
    name: "Welcome"
    width: 480
    height: 1000
    fixture: Component {
        WelcomeFixture {}
    }

    function test_applicationsFolder_data() {
        return [
            { tag: "outside", inApplications: false },
            { tag: "inside", inApplications: true },
        ]
    }

    function test_applicationsFolder(data) {
        const welcome = make({ isInApplicationsFolder: data.inApplications, qrImage: sampleQrImage, pairingURL: samplePairingURL })
        compare(child(welcome.view, "installBanner").visible, !data.inApplications)
        compare(child(welcome.view, "launchAtLoginCheckBox").enabled, data.inApplications)
        if (!data.inApplications) {
            mouseClick(child(welcome.view, "installButton"))
            compare(welcome.controller.callNames(), ["installInApplications"])
        }
        screenshot(welcome.view, "welcome-" + data.tag + "-applications")
    }

    function test_pairingCard() {
        const welcome = make({ qrImage: "" })
        verify(!child(welcome.view, "qrCode").parent.visible)
        const button = child(welcome.view, "copyLinkButton")
        verify(button.visible)
        compare(button.textWeight, Font.DemiBold)
        compare(button.text, "Copier le lien d'appairage")
        mouseClick(button)
        compare(welcome.controller.callNames(), ["copyPairingURL"])
        welcome.controller.copiedFeedback = true
        compare(button.text, "Lien copié !")
        verify(sameColor(button.tint, Theme.green))
        screenshot(welcome.view, "welcome-copied-without-qr")
    }

    function test_statusCard_data() {
        return [
            { tag: "running with an address", running: true, lanHost: "192.168.1.20", cloud: "active",
              cloudLabel: "iCloud Privé actif", agy: true,
              wifi: { ok: true, value: "192.168.1.20:8787" }, cloudColor: "green", agent: { ok: true, value: "Détecté" } },
            { tag: "stopped with an address", running: false, lanHost: "192.168.1.20", cloud: "checking",
              cloudLabel: "Vérification iCloud…", agy: false,
              wifi: { ok: false, value: "192.168.1.20:8787" }, cloudColor: "secondary", agent: { ok: false, value: "Non détecté" } },
            { tag: "no address, no account", running: true, lanHost: "", cloud: "noAccount",
              cloudLabel: "Connectez-vous à iCloud", agy: true,
              wifi: { ok: false, value: "Indisponible" }, agent: { ok: true, value: "Détecté" } },
        ]
    }

    function test_statusCard(data) {
        const welcome = make({ isRunning: data.running, lanHost: data.lanHost, cloudKitStatus: data.cloud,
                                      cloudKitStatusLabel: data.cloudLabel, agyInstalled: data.agy })
        const rows = [["wifiRow", data.wifi], ["agentRow", data.agent]]
        for (const [name, expected] of rows) {
            const row = child(welcome.view, name)
            compare(row.ok, expected.ok, name)
            compare(child(row, "value").text, expected.value, name)
            verify(sameColor(child(row, "value").color, expected.ok ? Theme.secondary : Theme.orange), name)
            verify(sameColor(child(row, "symbol").color, expected.ok ? Theme.green : Theme.orange), name)
        }

        const iCloud = child(welcome.view, "iCloudRow")
        const button = child(iCloud, "openICloudButton")
        const value = child(iCloud, "value")
        verify(sameColor(child(iCloud, "symbol").color, data.cloud === "active" ? Theme.green : Theme.orange))
        compare(button.visible, data.cloud === "noAccount")
        compare(value.visible, data.cloud !== "noAccount")
        if (data.cloud === "noAccount") {
            mouseClick(button)
            compare(welcome.controller.callNames(), ["openICloudSettings"])
        } else {
            compare(value.text, data.cloudLabel)
            verify(sameColor(value.color, Theme[data.cloudColor]))
        }
        screenshot(welcome.view, "welcome-status-" + data.tag.replace(/[ ,]+/g, "-"))
    }

    function test_checkBoxesWriteThroughTheController() {
        const welcome = make({ isInApplicationsFolder: true, keepAwakeWhileActive: false })
        mouseClick(child(welcome.view, "launchAtLoginCheckBox"))
        mouseClick(child(welcome.view, "keepAwakeCheckBox"))
        compare(welcome.controller.calls, [
            { name: "setLaunchAtLogin", args: [true] },
            { name: "setKeepAwakeWhileActive", args: [true] },
        ])
    }

    function test_finishButton_data() {
        return [
            { tag: "first opening", accepted: false, label: "Accepter l'EULA et garder dans la barre des menus" },
            { tag: "accepted before", accepted: true, label: "Terminé — Garder dans la barre des menus" },
        ]
    }

    function test_finishButton(data) {
        const welcome = make({}, { acceptedEULA: data.accepted })
        const finish = child(welcome.view, "finishButton")
        compare(finish.text, data.label)
        screenshot(welcome.view, "welcome-finish-" + data.tag.replace(/ /g, "-"))
        mouseClick(finish)
        verify(welcome.shell.acceptedEULA)
        verify(welcome.shell.welcomeShown)
        compare(welcome.dismissCount, 1)
        compare(finish.text, "Terminé — Garder dans la barre des menus")
        compare(welcome.controller.calls, [])
    }

    function test_legalLinks() {
        const welcome = make()
        mouseClick(child(welcome.view, "termsLink"))
        mouseClick(child(welcome.view, "privacyLink"))
        compare(welcome.shell.calls, [
            { name: "openUrl", args: ["https://publisher.test/apps/oriel/terms.html"] },
            { name: "openUrl", args: ["https://publisher.test/apps/oriel/privacy.html"] },
        ])
    }
}
