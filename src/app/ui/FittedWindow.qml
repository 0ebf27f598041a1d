import QtQuick
import QtQuick.Window

// A window of the application exactly the size of its view, which the user cannot resize.
Window {
    // What the window shows; its implicit size is the window's.
    required property Item view

    title: "Oriel Bridge for Antigravity"
    width: view.implicitWidth
    height: view.implicitHeight
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    color: Theme.background
}
