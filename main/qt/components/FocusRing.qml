import QtQuick

// The mark of the control the keys go to: a frame just outside its parent, shown while
// `shown` (a control's visualFocus: reached with the keyboard, not with a click).
Rectangle {
    property bool shown: false
    anchors.fill: parent
    anchors.margins: -3
    radius: 5
    color: "transparent"
    border.width: 2
    border.color: Styles.focusColor
    visible: shown
}
