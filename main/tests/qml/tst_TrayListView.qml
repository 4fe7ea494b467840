import QtQuick
import QtTest

// The endless list of the tray widget: scrolling to the end asks for the next page; a
// request that brings nothing is asked again; a new search starts at page 1 again.
TestCase {
    id: test
    name: "TrayListView"
    when: windowShown
    width: 372
    height: 300

    ListModel { id: rows }

    property var list: null
    property var requests: []
    // Rows the next request appends (0: the end of the results).
    property int rowsPerRequest: 8

    function fill(n) {
        rows.clear()
        for (var i = 0; i < n; ++i) rows.append({ name: "file" + i })
    }

    function init() {
        fill(8)
        requests = []
        rowsPerRequest = 8
        var component = Qt.createComponent("qrc:/qml/TrayListView.qml")
        compare(component.status, Component.Ready, component.errorString())
        list = component.createObject(test, { width: 372, height: 300, model: rows })
        verify(list !== null)
        list.delegate = rowComponent
        list.loadMoreRequested.connect(function(page, search) {
            requests.push(page + ":" + search)
            for (var i = 0; i < rowsPerRequest; ++i) rows.append({ name: "more" + i })
        })
    }

    function cleanup() {
        list.destroy()
        list = null
    }

    Component {
        id: rowComponent
        Rectangle { width: 372; height: 68; color: index % 2 ? "#eeeeee" : "#ffffff" }
    }

    function scrollToEnd() {
        list.forceLayout()
        list.contentY = Math.max(0, list.contentHeight - list.height)
    }

    function scrollToTop() {
        list.contentY = 0
    }

    function test_scrollingToTheEndRequestsTheNextPage() {
        scrollToEnd()
        compare(requests, ["1:"])
        compare(rows.count, 16)
        scrollToTop()
        scrollToEnd()
        compare(requests, ["1:", "2:"])
    }

    function test_aRequestThatBringsNothingIsAskedAgain() {
        rowsPerRequest = 0
        scrollToEnd()
        compare(requests, ["1:"])
        scrollToTop()
        scrollToEnd()
        compare(requests, ["1:", "1:"], "page 1 again, as the first brought no rows")
    }

    function test_aNewSearchStartsAgainAtPageOne() {
        scrollToEnd()
        scrollToTop()
        scrollToEnd()
        compare(requests, ["1:", "2:"])
        list.searchText = "plan"
        fill(8)
        scrollToTop()
        scrollToEnd()
        compare(requests, ["1:", "2:", "1:plan"])
    }

    function test_scrollingUpRequestsNothing() {
        list.contentY = 100
        requests = []
        list.contentY = 50
        compare(requests, [])
    }
}
