import QtQuick
import "components"

// A thin bar filled to `value` (0..1).
Rectangle {
    property real value: 0
    property color barColor: Styles.accent
    height: 5
    radius: height / 2
    color: Styles.dividerColor
    Rectangle {
        anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
        width: parent.width * Math.max(0, Math.min(1, parent.value))
        radius: parent.radius
        color: parent.barColor
    }
}
