import QtQuick

// Stands in for the application shell: its two stored flags, its addresses, and actions that only
// record their calls.
QtObject {
    property bool acceptedEULA: false
    property bool welcomeShown: false
    readonly property url termsURL: "https://publisher.test/apps/oriel/terms.html"
    readonly property url privacyURL: "https://publisher.test/apps/oriel/privacy.html"
    // What the folder chooser answers; "" is a cancel.
    property string chosenFolder: ""

    property var calls: []

    function record(name, args) {
        calls = calls.concat([{ name: name, args: args }])
    }
    function callNames() {
        return calls.map(call => call.name)
    }

    function openWelcome() { record("openWelcome", []) }
    function quit() { record("quit", []) }
    function openUrl(address) { record("openUrl", [address.toString()]) }
    function openFolder(path) { record("openFolder", [path]) }
    function openLoginItemsSettings() { record("openLoginItemsSettings", []) }
    function chooseFolder(current) {
        record("chooseFolder", [current])
        return chosenFolder
    }
}
