import QtQuick
import QtQuick.Controls.Basic
import Parvel.Models 1.0
import "components"

// The access level of a share row (PVShareModelItem's levels) with a menu to change it:
// Edit, Read, All, Full, then Remove Access in red; the e-mail row's box has no remove
// entry. The owner's box shows "Owner" and cannot be opened.
Item {
    id: box

    property int permission: 0
    property bool withRemove: true
    property bool locked: false
    readonly property string trSuffix: typeof PVUIHelper !== "undefined" ? PVUIHelper.forceTr : ""
    readonly property bool isOwner: permission === 3

    signal chosen(int permission)

    function label(value) {
        switch (value) {
        case 0: return qsTr("Can Read") + trSuffix
        case 1: return qsTr("Can Edit") + trSuffix
        case 2: return qsTr("All Control") + trSuffix
        case 5: return qsTr("Full Control") + trSuffix
        case 3: return qsTr("Owner") + trSuffix
        case 4: return qsTr("Remove Access") + trSuffix
        default: return qsTr("Custom Control") + trSuffix
        }
    }

    implicitWidth: 120
    implicitHeight: 28
    opacity: locked && !isOwner ? 0.6 : 1.0

    Text {
        id: caption
        objectName: "permissionLabel"
        anchors { right: arrow.left; rightMargin: 4; verticalCenter: parent.verticalCenter }
        text: box.label(box.permission)
        font.family: Fonts.regular
        font.pixelSize: 13
        color: Styles.windowTitleColor
    }
    Text {
        id: arrow
        anchors { right: parent.right; verticalCenter: parent.verticalCenter }
        text: "▾"
        visible: !box.isOwner
        font.pixelSize: 12
        color: Styles.textColor
    }
    MouseArea {
        anchors.fill: parent
        enabled: !box.isOwner && !box.locked
        onClicked: menu.popup(box, 0, box.height)
    }

    Menu {
        id: menu
        objectName: "permissionMenu"
        MenuItem { text: qsTr("Edit") + box.trSuffix; onTriggered: box.chosen(1) }
        MenuItem { text: qsTr("Read") + box.trSuffix; onTriggered: box.chosen(0) }
        MenuItem { text: qsTr("All") + box.trSuffix; onTriggered: box.chosen(2) }
        MenuItem { text: qsTr("Full") + box.trSuffix; onTriggered: box.chosen(5) }
        MenuSeparator { visible: box.withRemove; height: box.withRemove ? implicitHeight : 0 }
        MenuItem {
            visible: box.withRemove
            enabled: box.withRemove
            height: box.withRemove ? implicitHeight : 0
            text: qsTr("Remove Access") + box.trSuffix
            palette.windowText: "#d9534f"
            contentItem: Text { text: parent.text; color: "#d9534f"; font: parent.font; leftPadding: 8 }  // qmllint disable
            onTriggered: box.chosen(4)
        }
    }
}
