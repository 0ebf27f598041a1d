import QtQuick
import "Labels.js" as Labels

// The button that puts the pairing link on the clipboard; green with "Lien copié !" for the 2 s that
// the controller holds its feedback.
OrielButton {
    required property var controller

    readonly property var label: Labels.pairingLinkLabel(controller.copiedFeedback)

    look: "prominent"
    tint: controller.copiedFeedback ? Theme.green : Theme.accent
    text: label.text
    symbol: label.symbol
    textSize: Theme.caption
    fillLabel: true
    onClicked: controller.copyPairingURL()
}
