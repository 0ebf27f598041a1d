import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.Basic as Controls

// A push button in one of three looks: "bordered" (a light fill, the default), "prominent" (filled
// with its tint, white label) or "destructive" (a bordered button with a red label); sized as "mini",
// "small", "regular" or "large". A symbol may stand before the text.
T.Button {
    id: button

    property string look: "bordered"
    property string controlSize: "regular"
    property color tint: Theme.accent
    property string symbol
    property int textSize: Theme.body
    property int textWeight: Font.Normal
    // The tooltip; empty for none.
    property string help
    // Centres the label in the whole width when the button is stretched.
    property bool fillLabel: false

    readonly property real controlHeight: ({ mini: 16, small: 20, regular: 24, large: 30 })[controlSize]
    readonly property real sidePadding: ({ mini: 5, small: 8, regular: 10, large: 14 })[controlSize]
    readonly property color labelColor: look === "prominent" ? "#ffffff"
                                        : look === "destructive" ? Theme.red : Theme.primary

    implicitWidth: Math.max(controlHeight, contentItem.implicitWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(controlHeight, contentItem.implicitHeight + topPadding + bottomPadding)
    leftPadding: sidePadding
    rightPadding: sidePadding
    topPadding: 2
    bottomPadding: 2
    opacity: enabled ? 1 : 0.45
    hoverEnabled: true
    focusPolicy: Qt.TabFocus

    font.pixelSize: textSize
    font.weight: textWeight

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight

        Row {
            id: row
            anchors.verticalCenter: parent.verticalCenter
            x: button.fillLabel ? (parent.width - width) / 2 : 0
            spacing: 4

            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                visible: button.symbol !== ""
                name: button.symbol
                color: button.labelColor
                size: Math.round(button.textSize * 1.15)
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: text !== ""
                text: button.text
                font: button.font
                color: button.labelColor
                elide: Text.ElideRight
            }
        }
    }

    background: Rectangle {
        implicitHeight: button.controlHeight
        radius: button.controlSize === "mini" ? 4 : button.controlSize === "large" ? 7 : 5
        color: {
            if (button.look === "prominent") {
                return button.down ? Qt.darker(button.tint, 1.2) : button.tint
            }
            return Theme.withOpacity(Theme.ink, button.down ? 0.16 : Theme.dark ? 0.12 : 0.07)
        }
        border.width: button.look === "prominent" ? 0 : 1
        border.color: Theme.withOpacity(Theme.ink, Theme.dark ? 0.14 : 0.12)
    }

    Controls.ToolTip.visible: help !== "" && hovered
    Controls.ToolTip.text: help
    Controls.ToolTip.delay: 600
}
