import QtQuick
import QtTest

// The share dialog's level box: the label of every level, the owner's locked box, and
// the menu's entries with and without the remove entry.
TestCase {
    id: test
    name: "PermissionBox"
    when: windowShown

    property var box: null

    function createBox(properties) {
        var component = Qt.createComponent("qrc:/qml/PermissionBox.qml")
        compare(component.status, Component.Ready, component.errorString())
        var created = component.createObject(test, properties)
        verify(created !== null)
        return created
    }

    function cleanup() {
        if (box) box.destroy()
        box = null
    }

    function test_labels_data() {
        return [
            { tag: "read", permission: 0, label: "Can Read" },
            { tag: "write", permission: 1, label: "Can Edit" },
            { tag: "all", permission: 2, label: "All Control" },
            { tag: "owner", permission: 3, label: "Owner" },
            { tag: "remove", permission: 4, label: "Remove Access" },
            { tag: "full", permission: 5, label: "Full Control" },
            { tag: "outside the table", permission: 9, label: "Custom Control" }
        ]
    }

    function test_labels(data) {
        box = createBox({ permission: data.permission })
        compare(box.label(data.permission), data.label)
        compare(findChild(box, "permissionLabel").text, data.label)
        compare(box.isOwner, data.permission === 3)
    }

    function test_menuEntries_data() {
        return [
            { tag: "row box", withRemove: true, shown: ["Edit", "Read", "All", "Full", "Remove Access"] },
            { tag: "e-mail row box", withRemove: false, shown: ["Edit", "Read", "All", "Full"] }
        ]
    }

    function test_menuEntries(data) {
        box = createBox({ withRemove: data.withRemove })
        var menu = findChild(box, "permissionMenu")
        verify(menu !== null)
        var shown = []
        for (var i = 0; i < menu.count; ++i) {
            var entry = menu.itemAt(i)
            if (entry.height > 0 && entry.text !== undefined && entry.text.length > 0) shown.push(entry.text)
        }
        compare(shown, data.shown)
    }

    function test_choosingEmitsTheLevel() {
        box = createBox({ permission: 0 })
        var spy = Qt.createQmlObject("import QtTest; SignalSpy {}", test)
        spy.target = box
        spy.signalName = "chosen"
        box.chosen(5)
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], 5)
        spy.destroy()
    }
}
