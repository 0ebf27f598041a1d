.pragma library

// Texts that the popover and the welcome window share.

// The LAN address and the port as one text, e.g. 192.168.1.20:8787. Only while an address is known.
function lanAddressText(controller) {
    return controller.lanHost + ":" + controller.config.port
}

// The copy-link button's label: its text and its symbol.
function pairingLinkLabel(copied) {
    return copied ? { text: "Lien copié !", symbol: "checkmark.circle.fill" }
                  : { text: "Copier le lien d'appairage", symbol: "doc.on.doc" }
}
