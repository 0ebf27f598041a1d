import QtQuick

// Stands in for BridgeController: the same properties, and operations that only record their calls.
QtObject {
    property bool isRunning: true
    property bool isStarting: false
    property int connectedClients: 0
    property var summary: ({
            sessionCount: 0,
            runningSessionCount: 0,
            pendingApprovalCount: 0,
            engineVersion: "",
            activeSessions: []
        })
    property string lanHost: "192.168.1.20"
    property var config: ({
            port: 8787,
            workspacesRoot: "/home/ana/Developer"
        })
    property string pairingURL: ""
    property url qrImage: ""
    property string lastError: ""
    property bool hasLastError: false
    property bool copiedFeedback: false
    property bool sidecarInstalled: false
    property bool sidecarLive: false
    property bool agyInstalled: true
    property bool isInApplicationsFolder: true
    property bool isKeepAwakeHeld: false
    property string cloudKitStatus: "active"
    property string cloudKitStatusLabel: "iCloud Privé actif"
    property string cloudKitError: ""
    property bool launchAtLoginRequiresApproval: false
    property bool launchAtLogin: false
    property bool keepAwakeWhileActive: true

    // Every operation called, in order: {name, args}.
    property var calls: []

    function record(name, args) {
        calls = calls.concat([{ name: name, args: args }])
    }
    function callNames() {
        return calls.map(call => call.name)
    }

    onKeepAwakeWhileActiveChanged: record("setKeepAwakeWhileActive", [keepAwakeWhileActive])

    function refreshStatus() { record("refreshStatus", []) }
    function start() { record("start", []) }
    function stop() { record("stop", []) }
    function restartAfterDelay() { record("restartAfterDelay", []) }
    function installSidecar() { record("installSidecar", []) }
    function copyPairingURL() { record("copyPairingURL", []) }
    function regenerateToken() { record("regenerateToken", []) }
    function chooseWorkspacesRoot(path) { record("chooseWorkspacesRoot", [path]) }
    function setLaunchAtLogin(enabled) { record("setLaunchAtLogin", [enabled]) }
    function installInApplications() { record("installInApplications", []) }
    function openICloudSettings() { record("openICloudSettings", []) }
}
