import QtQuick

// A filled circle.
Rectangle {
    property real diameter: 7

    implicitWidth: diameter
    implicitHeight: diameter
    radius: diameter / 2
}
