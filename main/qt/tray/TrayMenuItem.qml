import QtQuick
import "components"
import QtQuick.Controls.Basic

// One entry of a TrayMenu; the text "-" draws a separator line.
MenuItem {
    id: item
    readonly property bool separator: text === "-"
    height: separator ? 8 : implicitHeight
    enabled: !separator && item.enabled
    topPadding: separator ? 0 : 10
    bottomPadding: separator ? 0 : 10
    leftPadding: 20
    rightPadding: 20
    Accessible.role: separator ? Accessible.Separator : Accessible.MenuItem
    Accessible.name: separator ? "" : text
    contentItem: Item {  // qmllint disable deferred-property-id
        implicitHeight: item.separator ? 8 : label.implicitHeight
        Text {
            id: label
            visible: !item.separator
            anchors.fill: parent
            text: item.text
            font.family: Fonts.regular
            font.pixelSize: 14
            color: item.enabled ? Styles.windowTitleColor : Styles.disabledColor
            elide: Text.ElideRight
            verticalAlignment: Text.AlignVCenter
        }
        Rectangle {
            visible: item.separator
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width
            height: 1
            color: Styles.dividerColor
        }
    }
    background: Rectangle {
        color: item.highlighted && !item.separator ? Styles.secondaryHover : "transparent"
    }
}
