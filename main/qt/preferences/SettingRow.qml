import QtQuick
import "components"

// One setting of the preferences: a label with its description on the left, the
// control (the row's child) on the right.
Item {
    id: row
    property string label
    property string description
    default property alias control: holder.data

    width: parent ? parent.width : 400
    height: Math.max(texts.height, holder.childrenRect.height) + 8

    Column {
        id: texts
        anchors { left: parent.left; right: holder.left; rightMargin: 12 }
        spacing: 2
        Text {
            width: parent.width
            text: row.label
            wrapMode: Text.WordWrap
            font.family: Fonts.medium; font.pixelSize: 15; color: Styles.windowTitleColor
        }
        Text {
            width: parent.width
            visible: row.description !== ""
            text: row.description
            wrapMode: Text.WordWrap
            font.family: Fonts.regular; font.pixelSize: 13; color: Styles.textColor
        }
    }
    Item {
        id: holder
        anchors { right: parent.right; top: parent.top }
        width: childrenRect.width
        height: childrenRect.height
    }
}
