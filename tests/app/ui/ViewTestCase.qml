import QtQuick
import QtTest
import Oriel.Views

// What every view test shares: a fixture built per test, and the helpers that look into it.
TestCase {
    id: testCase

    // Builds a view with its two test doubles, such as PopoverFixture or WelcomeFixture.
    property Component fixture
    // How long a transition or a change of focus may take on a machine whose cores are all busy.
    readonly property int patience: 60000

    width: 420
    height: 1200
    visible: true
    when: windowShown

    function make(controllerProperties, shellProperties) {
        const made = createTemporaryObject(fixture, testCase)
        verify(made)
        Object.assign(made.controller, controllerProperties || {})
        // Only what the view does from now on counts.
        made.controller.calls = []
        Object.assign(made.shell, shellProperties || {})
        waitForRendering(made.view)
        return made
    }

    // Text keeps its colour in 8 bits a channel: compare to that precision.
    function sameColor(actual, expected) {
        return ["r", "g", "b", "a"].every(channel => Math.abs(actual[channel] - expected[channel]) < 1 / 255 + 1e-6)
    }

    // The last test's objects go, and the window draws a frame without them, before the window
    // itself goes: only a frame gives their images back to the scene graph.
    function cleanupTestCase() {
        wait(0)
        waitForRendering(testCase, 2000)
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found, "no item named " + name)
        return found
    }

    function screenshot(item, name) {
        waitForRendering(item)
        grabImage(item).save(screenshotFolder + "/" + name + ".png")
    }
}
