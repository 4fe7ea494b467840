import QtQuick
import QtQuick.Controls.Basic

// The filled accent button of a dialog.
Button {
    id: control
    implicitHeight: 40
    font.family: Fonts.medium
    font.pixelSize: 15

    contentItem: Text {
        text: control.text
        font: control.font
        color: "#ffffff"
        opacity: control.enabled ? 1.0 : 0.8
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        FocusRing { shown: control.visualFocus }
        radius: 3
        color: !control.enabled ? Styles.disabledColor
                                 : control.down ? Styles.accentPressed
                                                : control.hovered ? Styles.accentDark : Styles.accent
    }
}
