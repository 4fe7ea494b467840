import QtQuick
import QtTest

// The question for a password the server refused: its field stays clear of the buttons,
// at its own size and shrunk to a scaled screen.
TestCase {
    id: test
    name: "PasswordDialog"
    when: windowShown

    property var dialog: null
    readonly property string refusal: "The server refused the user name or the password.\n\n"
        + "The server files.example.org refused the password of alice@example.org; it may have "
        + "been changed on the server. Syncing is paused.\n\nEnter the password to sync again. "
        + "The sync folder and its files stay as they are."

    function child(window, name) {
        function search(item) {
            if (item.objectName === name) return item
            var kids = item.children || []
            for (var i = 0; i < kids.length; ++i) {
                var found = search(kids[i])
                if (found) return found
            }
            return null
        }
        return search(window.contentItem)
    }

    function open() {
        var component = Qt.createComponent("qrc:/qml/PasswordDialog.qml")
        compare(component.status, Component.Ready, component.errorString())
        dialog = component.createObject(null, { title: "Password refused", text: refusal })
        dialog.show()
        tryCompare(dialog, "visible", true)
        waitForRendering(dialog.contentItem)
    }

    function cleanup() {
        if (dialog) dialog.destroy()
        dialog = null
    }

    // Where the field lies against the message above it and the buttons below it.
    function fieldClearOfTheButtons() {
        var field = child(dialog, "passwordField")
        var scroller = child(dialog, "pageScroller")
        var primary = child(dialog, "primaryButton")
        verify(scroller !== null, "the message does not scroll")
        var at = field.mapToItem(dialog.contentItem, 0, 0)
        var message = scroller.mapToItem(dialog.contentItem, 0, 0)
        var buttons = primary.mapToItem(dialog.contentItem, 0, 0)
        verify(at.y >= 50 && field.height > 0, "the field is not in the window: " + at.y)
        verify(message.y + scroller.height <= at.y + 0.5,
               "the message runs over the field: " + (message.y + scroller.height) + " > " + at.y)
        verify(at.y + field.height <= buttons.y, "the field lies under the buttons: " + at.y
               + " + " + field.height + " > " + buttons.y)
    }

    function test_theFieldIsClearOfTheButtons_data() {
        return [
            { tag: "its own size", height: 0 },
            // A scale factor of 2 on a 1280 x 800 screen: at most 400 logical pixels.
            { tag: "shrunk to a scaled screen", height: 300 }
        ]
    }

    function test_theFieldIsClearOfTheButtons(data) {
        open()
        if (data.height > 0) {
            dialog.height = data.height
            tryCompare(dialog, "height", data.height)
        }
        var field = child(dialog, "passwordField")
        field.forceActiveFocus()
        waitForRendering(dialog.contentItem)
        fieldClearOfTheButtons()
    }
}
