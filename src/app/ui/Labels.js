.pragma library

// Texts that the popover and the welcome window share.

// The LAN address and the port as one text, e.g. 192.168.1.20:8787, or "Indisponible" while no
// address is known.
function lanAddressText(controller) {
    return controller.lanHost !== "" ? controller.lanHost + ":" + controller.config.port : "Indisponible"
}
