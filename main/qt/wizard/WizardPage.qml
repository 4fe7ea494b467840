import QtQuick
import QtQuick.Controls.Basic
import "components"

// One page of the sign-in wizards: a title, a line of text and the page's content.
Item {
    id: page
    property string title: ""
    property string subtitle: ""
    default property alias content: column.data

    Column {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 24 }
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
        anchors { left: parent.left; right: parent.right; top: header.bottom; margins: 24 }
        spacing: 12
    }
}
