import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window

// A column of content that scrolls when its window is smaller than the content (a scale
// factor on a small screen shrinks every window to the work area), so that the window's
// own buttons stay where they are and nothing lies under them. The item that takes the
// keyboard focus is scrolled into sight.
Flickable {
    id: scroller
    default property alias content: column.data
    property alias spacing: column.spacing
    property real margins: 0
    readonly property bool scrolls: contentHeight > height + 1

    clip: true
    contentWidth: width
    contentHeight: column.implicitHeight + 2 * margins
    boundsBehavior: Flickable.StopAtBounds
    interactive: scrolls
    ScrollBar.vertical: ScrollBar {
        objectName: "scrollBar"
        policy: scroller.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    }

    // Scrolls so that `item`, when it lies in this page, is wholly in sight.
    function ensureVisible(item) {
        var inside = false
        for (var up = item; up; up = up.parent) {
            if (up === column) { inside = true; break }
        }
        if (!inside || !scrolls) return
        var top = item.mapToItem(scroller.contentItem, 0, 0).y
        var bottom = top + item.height
        if (top < contentY) contentY = Math.max(0, top - 8)
        else if (bottom > contentY + height) contentY = Math.min(contentHeight - height, bottom - height + 8)
    }

    readonly property Item focusedItem: Window.activeFocusItem
    onFocusedItemChanged: if (focusedItem) ensureVisible(focusedItem)

    Column {
        id: column
        x: scroller.margins
        y: scroller.margins
        width: scroller.width - 2 * scroller.margins
    }
}
