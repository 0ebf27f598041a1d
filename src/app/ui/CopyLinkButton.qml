import QtQuick

// The button that puts the pairing link on the clipboard; green with "Lien copié !" for the 2 s that
// the controller holds its feedback.
OrielButton {
    required property var controller

    look: "prominent"
    tint: controller.copiedFeedback ? Theme.green : Theme.accent
    text: controller.copiedFeedback ? "Lien copié !" : "Copier le lien d'appairage"
    symbol: controller.copiedFeedback ? "checkmark.circle.fill" : "doc.on.doc"
    textSize: Theme.caption
    fillLabel: true
    onClicked: controller.copyPairingURL()
}
