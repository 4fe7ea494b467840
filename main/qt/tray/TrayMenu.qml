import QtQuick
import "components"
import QtQuick.Controls.Basic

// A plain drop-down menu in the widget's style.
Menu {
    id: menu
    width: 200
    padding: 0
    background: Rectangle {
        implicitWidth: 200
        color: "#ffffff"
        border.color: Styles.frameColor
        radius: 3
    }
}
