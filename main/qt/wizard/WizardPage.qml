import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import "components"

// One page of the sign-in wizards: a title, a line of text and the page's content, which
// scroll together when the window is smaller than they are.
Item {
    id: page
    property string title: ""
    property string subtitle: ""
    // What Enter and Escape press on this page (see CustomWindow), none when null.
    property T.AbstractButton defaultButton: null
    property T.AbstractButton cancelButton: null
    default property alias content: column.data
    // Scrolls so that `item` of the page is in sight.
    function ensureVisible(item) { scroller.ensureVisible(item) }

    ScrollPage {
        id: scroller
        objectName: "pageScroller"
        anchors.fill: parent
        margins: 24
        spacing: 24
        Column {
            id: header
            width: parent.width
            spacing: 8
            Text {
                width: parent.width
                text: page.title
                font.family: Fonts.medium
                font.pixelSize: 20
                color: Styles.windowTitleColor
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
            }
            Text {
                width: parent.width
                text: page.subtitle
                font.family: Fonts.regular
                font.pixelSize: 13
                color: Styles.textColor
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                visible: text.length > 0
            }
        }
        Column {
            id: column
            width: parent.width
            spacing: 12
        }
    }
}
