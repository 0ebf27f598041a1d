pragma Singleton
import QtQuick

// The named colours, text styles and fills of the interface. Colours follow the system palette's
// light or dark look; sizes are device-independent pixels.
QtObject {
    readonly property SystemPalette palette: SystemPalette {
        colorGroup: SystemPalette.Active
    }
    readonly property bool dark: palette.window.hslLightness < 0.5

    readonly property color blue: dark ? "#0a84ff" : "#007aff"
    readonly property color green: dark ? "#32d74b" : "#28a745"
    readonly property color orange: dark ? "#ff9f0a" : "#f08c00"
    readonly property color red: dark ? "#ff453a" : "#ff3b30"
    readonly property color accent: blue

    // The hierarchical label styles.
    readonly property color ink: dark ? "#ffffff" : "#000000"
    readonly property color primary: withOpacity(ink, 0.85)
    readonly property color secondary: withOpacity(ink, dark ? 0.55 : 0.5)
    readonly property color tertiary: withOpacity(ink, dark ? 0.25 : 0.26)
    readonly property color quaternary: withOpacity(ink, 0.1)
    readonly property color separator: withOpacity(ink, dark ? 0.15 : 0.12)

    readonly property color background: dark ? "#2a2a2c" : "#f3f3f5"
    readonly property color alertBackground: dark ? "#323234" : "#fbfbfb"

    // Text styles.
    readonly property int title3: 15
    readonly property int subheadline: 12
    readonly property int caption: 11
    readonly property int caption2: 10
    readonly property int body: 13
    readonly property string monospace: "monospace"

    function withOpacity(color, opacity) {
        return Qt.rgba(color.r, color.g, color.b, color.a * opacity)
    }

    // The argument of a symbol's image address: the colour as hexadecimal, alpha first.
    function symbolColor(color) {
        const hex = (value) => ("0" + Math.round(value * 255).toString(16)).slice(-2)
        return hex(color.a) + hex(color.r) + hex(color.g) + hex(color.b)
    }
}
