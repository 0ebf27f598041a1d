import QtQuick
import QtTest
import Oriel.Views

// The popover's header, banners, counters and "Sessions actives" list.
ViewTestCase {
    name: "PopoverStatus"
    fixture: Component {
        PopoverFixture {}
    }

    function summary(fields) {
        return Object.assign({ sessionCount: 0, runningSessionCount: 0, pendingApprovalCount: 0,
                               engineVersion: "", activeSessions: [] }, fields)
    }

    function test_statusLine_data() {
        return [
            { tag: "starting wins over running", isStarting: true, isRunning: true, clients: 2, pending: 0,
              text: "Démarrage…", color: "green" },
            { tag: "stopped", isStarting: false, isRunning: false, clients: 0, pending: 0,
              text: "Arrêté", color: "secondary" },
            { tag: "listening", isStarting: false, isRunning: true, clients: 0, pending: 0,
              text: "En écoute · port 8787", color: "blue" },
            { tag: "one phone", isStarting: false, isRunning: true, clients: 1, pending: 0,
              text: "1 iPhone connecté · port 8787", color: "green" },
            { tag: "two devices on another port", isStarting: false, isRunning: true, clients: 2, pending: 0,
              port: 9100, text: "2 appareils connectés · port 9100", color: "green" },
            { tag: "approvals before clients", isStarting: false, isRunning: true, clients: 2, pending: 1,
              text: "2 appareils connectés · port 8787", color: "orange" },
            { tag: "approvals while stopped", isStarting: false, isRunning: false, clients: 0, pending: 3,
              text: "Arrêté", color: "orange" },
        ]
    }

    function test_statusLine(data) {
        const popover = make({
            isStarting: data.isStarting,
            isRunning: data.isRunning,
            connectedClients: data.clients,
            summary: summary({ pendingApprovalCount: data.pending }),
            config: { port: data.port || 8787, workspacesRoot: "/home/ana/Developer" }
        })
        compare(child(popover.view, "statusText").text, data.text)
        verify(sameColor(child(popover.view, "statusDot").color, Theme[data.color]),
               "the dot is not " + data.color)
    }

    function test_banners_data() {
        return [
            { tag: "nothing to say", inApplications: true, agy: true, hasError: false, shown: [] },
            { tag: "outside Applications", inApplications: false, agy: true, hasError: false,
              shown: ["installBanner"] },
            { tag: "agent missing", inApplications: true, agy: false, hasError: false,
              shown: ["agyMissingBanner"] },
            { tag: "an error", inApplications: true, agy: true, hasError: true, error: "Port 8787 indisponible : Address in use",
              shown: ["errorBanner"] },
            { tag: "an empty error still shows", inApplications: true, agy: true, hasError: true, error: "",
              shown: ["errorBanner"] },
            { tag: "all three", inApplications: false, agy: false, hasError: true, error: "Invalid port 0",
              shown: ["installBanner", "agyMissingBanner", "errorBanner"] },
        ]
    }

    function test_banners(data) {
        const popover = make({
            isInApplicationsFolder: data.inApplications,
            agyInstalled: data.agy,
            hasLastError: data.hasError,
            lastError: data.error || ""
        })
        for (const name of ["installBanner", "agyMissingBanner", "errorBanner"]) {
            compare(child(popover.view, name).visible, data.shown.indexOf(name) >= 0, name)
        }
        if (data.hasError) {
            compare(child(child(popover.view, "errorBanner"), "message").text, data.error)
        }
        if (data.shown.length === 0) {
            // The header is directly followed by the counters.
            const header = child(popover.view, "header")
            const headerBottom = header.mapToItem(popover.view, 0, header.height).y
            compare(child(popover.view, "statsRow").mapToItem(popover.view, 0, 0).y, headerBottom + 14)
        }
        screenshot(popover.view, "popover-banners-" + data.tag.replace(/ /g, "-"))
    }

    function test_longErrorIsCutAfterThreeLines() {
        const popover = make({
            hasLastError: true,
            lastError: "Relance impossible : " + "la copie installée ne répond pas. ".repeat(12)
        })
        const message = child(child(popover.view, "errorBanner"), "message")
        compare(message.lineCount, 3)
        verify(message.truncated)
    }

    function test_installButtonCopiesIntoApplications() {
        const popover = make({ isInApplicationsFolder: false })
        mouseClick(child(popover.view, "installButton"))
        compare(popover.controller.callNames(), ["installInApplications"])
    }

    function test_counters_data() {
        return [
            { tag: "idle, no engine", summary: { sessionCount: 0, runningSessionCount: 0, pendingApprovalCount: 0, engineVersion: "" },
              values: ["0", "0", "0", "—"], approvalsColor: "secondary" },
            { tag: "busy", summary: { sessionCount: 7, runningSessionCount: 2, pendingApprovalCount: 1, engineVersion: "1.4.2" },
              values: ["7", "2", "1", "v1.4.2"], approvalsColor: "orange" },
        ]
    }

    function test_counters(data) {
        const popover = make({ summary: summary(data.summary) })
        const pills = ["sessionsPill", "runningPill", "approvalsPill", "enginePill"]
        const titles = ["Sessions", "En cours", "Approbations", "Moteur"]
        for (let index = 0; index < pills.length; ++index) {
            const pill = child(popover.view, pills[index])
            compare(child(pill, "value").text, data.values[index], pills[index])
            compare(child(pill, "title").text, titles[index])
        }
        verify(sameColor(child(popover.view, "runningPill").color, Theme.blue))
        verify(sameColor(child(popover.view, "approvalsPill").color, Theme[data.approvalsColor]))
        // The four tiles share the width.
        compare(child(popover.view, "sessionsPill").width, child(popover.view, "enginePill").width)
    }

    function test_activeSessions() {
        const sessions = [
            { id: "A", title: "Refonte du parseur", workspaceName: "oriel", cwd: "/home/ana/Developer/oriel",
              status: "running", source: "companion" },
            { id: "B", title: "Tests réseau", workspaceName: "bridge", cwd: "/", status: "awaitingApproval",
              source: "companion" },
            { id: "C", title: "Nettoyage", workspaceName: "", cwd: "", status: "error", source: "companion" },
            { id: "D", title: "Annulation", workspaceName: "web", cwd: "/srv/web", status: "cancelling",
              source: "companion" },
        ]
        const popover = make({
            summary: summary({ sessionCount: 6, runningSessionCount: 2, pendingApprovalCount: 1,
                               engineVersion: "1.4.2", activeSessions: sessions }),
            connectedClients: 1,
            qrImage: sampleQrImage, pairingURL: samplePairingURL
        })
        const section = child(popover.view, "activeSessionsSection")
        verify(section.visible)
        const rows = []
        const column = section.children[0]
        for (let index = 0; index < column.children.length; ++index) {
            if (column.children[index].objectName === "sessionRow") {
                rows.push(column.children[index])
            }
        }
        compare(rows.length, 4)
        const dots = ["blue", "orange", "secondary", "secondary"]
        const folders = [true, false, false, true]
        for (let index = 0; index < rows.length; ++index) {
            compare(child(rows[index], "title").text, sessions[index].title)
            compare(child(rows[index], "workspaceName").text, sessions[index].workspaceName)
            verify(sameColor(child(rows[index], "statusDot").color, Theme[dots[index]]), sessions[index].id)
            compare(child(rows[index], "openFolderButton").visible, folders[index], sessions[index].id)
        }
        mouseClick(child(rows[3], "openFolderButton"))
        compare(popover.shell.calls, [{ name: "openFolder", args: ["/srv/web"] }])
        screenshot(popover.view, "popover-running-with-sessions")
    }

    function test_noActiveSessionsHidesTheSection() {
        const popover = make({ summary: summary({ sessionCount: 3 }) })
        verify(!child(popover.view, "activeSessionsSection").visible)
    }

    function test_runSwitch() {
        const stopped = make({ isRunning: false })
        const offSwitch = child(stopped.view, "runSwitch")
        verify(!offSwitch.checked)
        mouseClick(offSwitch)
        compare(stopped.controller.callNames(), ["start"])
        // It shows the controller's state, not the click: still off until the bridge runs.
        verify(!offSwitch.checked)
        stopped.controller.isRunning = true
        verify(offSwitch.checked)

        const running = make({ isRunning: true })
        mouseClick(child(running.view, "runSwitch"))
        compare(running.controller.callNames(), ["stop"])

        const starting = make({ isRunning: false, isStarting: true })
        const busySwitch = child(starting.view, "runSwitch")
        verify(!busySwitch.enabled)
        mouseClick(busySwitch)
        compare(starting.controller.calls, [])
        screenshot(starting.view, "popover-starting")
    }
}
