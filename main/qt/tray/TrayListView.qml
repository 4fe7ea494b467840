import QtQuick

// A list that asks for the next page when it is scrolled to its end. It keeps the page
// it asked for last, the row count at that time and the search text; a new search
// starts again at page 0. A request that brings no rows is taken back, so the next
// scroll to the end asks for the same page again.
ListView {
    id: list

    // The search the rows belong to.
    property string searchText: ""
    property int page: 0
    property int countAtRequest: 0
    property real lastContentY: 0
    property string lastSearch: ""

    // Emitted with the page to append; the receiver appends the rows before it returns.
    signal loadMoreRequested(int page, string search)

    clip: true
    boundsBehavior: Flickable.StopAtBounds
    keyNavigationEnabled: true
    focus: true

    function checkEnd() {
        if (searchText !== lastSearch) {
            lastSearch = searchText
            page = 0
            countAtRequest = 0
        }
        var movedDown = contentY > lastContentY
        lastContentY = contentY
        if (!movedDown) return
        if (contentY + height < contentHeight - 1) return
        if (countAtRequest > count) return
        page += 1
        var before = count
        loadMoreRequested(page, searchText)
        if (count <= before) page -= 1
        countAtRequest = count
    }

    onContentYChanged: checkEnd()
    Keys.onUpPressed: decrementCurrentIndex()
    Keys.onDownPressed: incrementCurrentIndex()
}
