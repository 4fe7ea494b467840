import QtQuick
import QtTest

// The message dialog and the shared dialog component, driven without a display.
TestCase {
    id: test
    name: "DialogInfo"
    when: windowShown

    property var dialog: null

    function createDialog(properties) {
        var component = Qt.createComponent("qrc:/qml/DialogInfo.qml")
        compare(component.status, Component.Ready, component.errorString())
        var created = component.createObject(null, properties)
        verify(created !== null)
        return created
    }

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

    function cleanup() {
        if (dialog) dialog.destroy()
        dialog = null
    }

    function test_captions_data() {
        return [
            { tag: "ok", type: 0, yes: "", no: "", cancel: "", captions: ["OK", "", ""] },
            { tag: "yes-no", type: 1, yes: "", no: "", cancel: "", captions: ["Yes", "No", ""] },
            { tag: "yes-no-cancel", type: 2, yes: "", no: "", cancel: "", captions: ["Yes", "No", "Cancel"] },
            { tag: "given", type: 2, yes: "Keep", no: "Drop", cancel: "Later", captions: ["Keep", "Drop", "Later"] },
            { tag: "ok with caption", type: 0, yes: "Close", no: "", cancel: "", captions: ["Close", "", ""] }
        ]
    }

    function test_captions(data) {
        dialog = createDialog({ title: "T", text: "M", dialogType: data.type, yesButtonText: data.yes,
                                noButtonText: data.no, cancelButtonText: data.cancel })
        compare(dialog.primaryButtonText, data.captions[0])
        compare(dialog.secondaryButtonText, data.captions[1])
        compare(dialog.ternaryButtonText, data.captions[2])
        compare(dialog.visible, false)
        compare(dialog.width, 540)
        dialog.open()
        tryCompare(dialog, "visible", true)
        compare(child(dialog, "primaryButton").visible, data.captions[0] !== "")
        compare(child(dialog, "secondaryButton").visible, data.captions[1] !== "")
        compare(child(dialog, "ternaryButton").visible, data.captions[2] !== "")
    }

    function test_errorIconAndHeight() {
        dialog = createDialog({ title: "T", text: "M", iconType: 1 })
        var icon = child(dialog, "errorIcon")
        dialog.open()
        tryCompare(dialog, "visible", true)
        verify(icon.visible)
        compare(icon.width, 40)
        compare(String(icon.source), "qrc:/qml/images/logo_error.svg")
        var message = child(dialog, "message")
        compare(message.text, "M")
        // The window grows with the message: its height is the content's plus 140.
        var shortHeight = dialog.height
        dialog.text = "A long message\nthat takes\nseveral\nlines\nof text"
        verify(dialog.height > shortHeight)
    }

    SignalSpy { id: yesSpy; signalName: "yes" }
    SignalSpy { id: noSpy; signalName: "no" }
    SignalSpy { id: cancelSpy; signalName: "cancel" }

    function test_escape_data() {
        return [
            { tag: "ok: the hidden secondary", type: 0, yes: 0, no: 1, cancel: 0 },
            { tag: "yes-no: secondary", type: 1, yes: 0, no: 1, cancel: 0 },
            { tag: "yes-no-cancel: third", type: 2, yes: 0, no: 0, cancel: 1 }
        ]
    }

    function test_escape(data) {
        dialog = createDialog({ title: "T", text: "M", dialogType: data.type })
        yesSpy.clear(); noSpy.clear(); cancelSpy.clear()
        yesSpy.target = dialog; noSpy.target = dialog; cancelSpy.target = dialog
        dialog.open()
        tryCompare(dialog, "visible", true)
        dialog.requestActivate()
        tryCompare(dialog, "active", true)
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
        compare(yesSpy.count, data.yes)
        compare(noSpy.count, data.no)
        compare(cancelSpy.count, data.cancel)
    }

    function test_callbackKeepsTheWindowOpen() {
        dialog = createDialog({ title: "T", text: "M", dialogType: 1 })
        var called = 0
        dialog.primaryButtonClickCallback = function() { called++ }
        yesSpy.clear(); yesSpy.target = dialog
        dialog.open()
        tryCompare(dialog, "visible", true)
        mouseClick(child(dialog, "primaryButton"))
        compare(called, 1)
        compare(yesSpy.count, 0)
        compare(dialog.visible, true)
    }
}
