import QtQuick
import QtTest
import Oriel.Views

// The popover's pairing card, networks, footer and legal line.
ViewTestCase {
    name: "PopoverPairing"
    fixture: Component {
        PopoverFixture {}
    }

    function test_copyLinkButton_data() {
        return [
            { tag: "ready", copied: false, text: "Copier le lien d'appairage", symbol: "doc.on.doc", tint: "accent" },
            { tag: "copied", copied: true, text: "Lien copié !", symbol: "checkmark.circle.fill", tint: "green" },
        ]
    }

    function test_copyLinkButton(data) {
        const popover = make({ copiedFeedback: data.copied, qrImage: sampleQrImage, pairingURL: samplePairingURL })
        const button = child(popover.view, "copyLinkButton")
        compare(button.text, data.text)
        compare(button.symbol, data.symbol)
        verify(sameColor(button.tint, Theme[data.tint]))
        compare(button.textWeight, Font.Medium)
        mouseClick(button)
        compare(popover.controller.callNames(), ["copyPairingURL"])
        screenshot(popover.view, "popover-link-" + data.tag)
    }

    function test_qrCodeOnlyWhenThereIsOne() {
        const popover = make({ qrImage: sampleQrImage, pairingURL: samplePairingURL })
        const code = child(popover.view, "qrCode")
        verify(code.parent.visible)
        verify(code.moduleCount > 0)
        verify(code.modulePixels >= 1)
        popover.controller.qrImage = ""
        verify(!code.parent.visible)
        verify(child(popover.view, "copyLinkButton").visible)
    }

    function test_wifiRow_data() {
        return [
            { tag: "no address", lanHost: "", port: 8787, text: "Indisponible" },
            { tag: "an address", lanHost: "192.168.1.20", port: 8787, text: "192.168.1.20:8787" },
            { tag: "another port", lanHost: "10.0.0.5", port: 9100, text: "10.0.0.5:9100" },
        ]
    }

    function test_wifiRow(data) {
        const popover = make({ lanHost: data.lanHost, config: { port: data.port, workspacesRoot: "/w" } })
        compare(child(popover.view, "wifiValue").text, data.text)
    }

    function test_iCloudRow_data() {
        const sentence = "Synchro chiffrée via votre compte iCloud privé (0 serveur tiers)"
        return [
            { tag: "checking", status: "checking", label: "Vérification iCloud…", error: "", dot: "orange",
              labelColor: "secondary", help: sentence },
            { tag: "active", status: "active", label: "iCloud Privé actif", error: "", dot: "green", labelColor: "green",
              help: sentence },
            { tag: "disabled", status: "disabled", label: "Désactivé", error: "", dot: "red", labelColor: "secondary",
              help: sentence },
            { tag: "unavailable with a message", status: "unavailable", label: "iCloud indisponible",
              error: "Compte iCloud restreint.", dot: "red", labelColor: "secondary", help: "Compte iCloud restreint." },
            { tag: "error", status: "error", label: "Erreur iCloud", error: "Le réseau est injoignable.", dot: "red",
              labelColor: "secondary", help: "Le réseau est injoignable." },
            { tag: "no account", status: "noAccount", label: "Connectez-vous à iCloud",
              error: "Connectez-vous à iCloud dans Réglages Système pour la 5G." },
        ]
    }

    function test_iCloudRow(data) {
        const popover = make({ cloudKitStatus: data.status, cloudKitStatusLabel: data.label,
                                      cloudKitError: data.error })
        const badge = child(popover.view, "iCloudStatusBadge")
        const button = child(popover.view, "openICloudButton")
        const errorLine = child(popover.view, "iCloudError")
        compare(errorLine.visible, data.error !== "")
        compare(errorLine.text, data.error)
        if (data.status === "noAccount") {
            verify(!badge.visible)
            verify(button.visible)
            mouseClick(button)
            compare(popover.controller.callNames(), ["openICloudSettings"])
        } else {
            verify(badge.visible)
            verify(!button.visible)
            verify(sameColor(child(badge, "iCloudDot").color, Theme[data.dot]))
            const label = child(badge, "iCloudLabel")
            compare(label.text, data.label)
            verify(sameColor(label.color, Theme[data.labelColor]))
            compare(label.font.weight, data.status === "active" ? Font.Medium : Font.Normal)
            compare(badge.help, data.help)
        }
        screenshot(popover.view, "popover-icloud-" + data.tag.replace(/ /g, "-"))
    }

    function test_desktopSyncRow_data() {
        return [
            { tag: "agent missing", agy: false, installed: true, live: true, shown: "" },
            { tag: "live without the installed flag", agy: true, installed: false, live: true, shown: "sidecarLiveBadge" },
            { tag: "installed, not answering", agy: true, installed: true, live: false, shown: "sidecarRestartHint" },
            { tag: "not installed", agy: true, installed: false, live: false, shown: "installSidecarButton" },
        ]
    }

    function test_desktopSyncRow(data) {
        const popover = make({ agyInstalled: data.agy, sidecarInstalled: data.installed,
                                      sidecarLive: data.live })
        const row = child(popover.view, "desktopSyncRow")
        compare(row.visible, data.agy)
        for (const name of ["sidecarLiveBadge", "sidecarRestartHint", "installSidecarButton"]) {
            compare(child(row, name).visible, name === data.shown, name)
        }
        if (data.shown === "installSidecarButton") {
            mouseClick(child(row, "installSidecarButton"))
            compare(popover.controller.callNames(), ["installSidecar"])
        }
    }

    function test_restart_data() {
        return [
            { tag: "running: stop, start 0.25 s later", running: true,
              calls: ["refreshStatus", "stop", "restartAfterDelay"] },
            { tag: "stopped: only start", running: false, calls: ["refreshStatus", "start"] },
        ]
    }

    function test_restart(data) {
        const popover = make({ isRunning: data.running })
        mouseClick(child(popover.view, "restartButton"))
        compare(popover.controller.callNames(), data.calls)
    }

    SignalSpy {
        id: openWelcomeSpy
        signalName: "openWelcomeWindow"
    }

    function test_qrButtonOpensTheWelcomeWindow() {
        const popover = make()
        openWelcomeSpy.clear()
        openWelcomeSpy.target = popover.view
        const button = child(popover.view, "qrButton")
        compare(button.help, "Ouvrir la fenêtre d'appairage")
        mouseClick(button)
        compare(openWelcomeSpy.count, 1)
        compare(popover.controller.calls, [])
    }

    function test_quitButtonStopsThenQuits() {
        const popover = make()
        mouseClick(child(popover.view, "quitButton"))
        compare(popover.controller.callNames(), ["stop"])
        compare(popover.shell.callNames(), ["quit"])
    }

    function test_quitShortcut() {
        const byKeys = make()
        byKeys.view.Window.window.requestActivate()
        tryVerify(() => byKeys.view.Window.active, patience)
        byKeys.view.forceActiveFocus()
        keySequence("Ctrl+Q")
        compare(byKeys.controller.callNames(), ["stop"])
        compare(byKeys.shell.callNames(), ["quit"])
    }

    function test_legalLinks() {
        const popover = make()
        mouseClick(child(popover.view, "termsLink"))
        mouseClick(child(popover.view, "privacyLink"))
        compare(popover.shell.calls, [
            { name: "openUrl", args: ["https://publisher.test/apps/oriel/terms.html"] },
            { name: "openUrl", args: ["https://publisher.test/apps/oriel/privacy.html"] },
        ])
    }
}
