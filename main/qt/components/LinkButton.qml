import QtQuick
import QtQuick.Controls.Basic

// A button drawn as coloured text, as a link is: reached with Tab, pressed with Space
// or a click, with the focus ring while the keys go to it; its text names it.
AbstractButton {
    id: control
    property color color: Styles.accent
    property int pixelSize: 13
    property int elide: Text.ElideNone
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    font.family: Fonts.medium
    font.pixelSize: pixelSize

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.color
        elide: control.elide
        verticalAlignment: Text.AlignVCenter
    }
    background: FocusRing { shown: control.visualFocus }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
