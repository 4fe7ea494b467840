import QtQuick
import QtQuick.Controls.Basic

// A button drawn as a picture (`hoverSource` under the pointer): reached with Tab,
// pressed with Space or a click, with the focus ring while the keys go to it. Its `text`
// is not drawn: it names the button for screen readers.
AbstractButton {
    id: control
    property url source
    property url hoverSource: source
    property int size: 24
    implicitWidth: size
    implicitHeight: size
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    display: AbstractButton.IconOnly
    Accessible.name: text
    Accessible.role: Accessible.Button

    contentItem: Image {
        sourceSize.width: control.width
        sourceSize.height: control.height
        source: control.hovered && !control.pressed ? control.hoverSource : control.source
        opacity: control.enabled ? 1 : 0.5
    }
    background: FocusRing { shown: control.visualFocus }
}
