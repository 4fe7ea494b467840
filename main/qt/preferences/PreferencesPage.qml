import QtQuick
import QtQuick.Controls.Basic

// One page of the preferences. Its content takes the page's width (in whole pixels, less
// the scroll bar's room while one shows, so that no border lies on the clipped edge) and
// scrolls vertically when the window is too low to show all of it.
Flickable {
    id: page
    default property alias content: column.data
    property alias spacing: column.spacing
    readonly property bool scrolls: contentHeight > height

    clip: true
    contentWidth: width
    contentHeight: Math.ceil(column.implicitHeight) + 8
    boundsBehavior: Flickable.StopAtBounds
    interactive: scrolls
    ScrollBar.vertical: ScrollBar {
        policy: page.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    }

    Column {
        id: column
        width: Math.floor(page.width) - (page.scrolls ? 14 : 1)
    }
}
