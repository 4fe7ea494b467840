import QtQuick
import QtQuick.Controls.Basic

// The framed plain button of a dialog.
Button {
    id: control
    implicitHeight: 40
    font.family: Fonts.medium
    font.pixelSize: 15
    property int borderWidth: 1

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.enabled ? Styles.windowTitleColor : Styles.disabledColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        FocusRing { shown: control.visualFocus }
        radius: 3
        color: control.down ? Styles.dividerColor : control.hovered ? Styles.secondaryHover : "#ffffff"
        border.width: control.borderWidth
        border.color: Styles.frameColor
    }
}
