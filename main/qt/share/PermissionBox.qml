import QtQuick
import QtQuick.Controls.Basic
import Parvel.Models 1.0
import "components"

// The access level of a share row (PVShareModelItem's levels) with a menu to change it:
// Edit, Read, All, Full, then Remove Access in red; the e-mail row's box has no remove
// entry. The owner's box shows "Owner" and cannot be opened. Space opens the menu as a
// click does; a screen reader hears the level.
AbstractButton {
    id: box

    property int permission: PVShareModelItem.PVSharePermissionRead
    property bool withRemove: true
    property bool locked: false
    readonly property string trSuffix: typeof PVUIHelper !== "undefined" ? PVUIHelper.forceTr : ""
    readonly property bool isOwner: permission === PVShareModelItem.PVSharePermissionOwner

    signal chosen(int permission)

    function label(value) {
        switch (value) {
        case PVShareModelItem.PVSharePermissionRead: return qsTr("Can Read") + trSuffix
        case PVShareModelItem.PVSharePermissionWrite: return qsTr("Can Edit") + trSuffix
        case PVShareModelItem.PVSharePermissionAll: return qsTr("All Control") + trSuffix
        case PVShareModelItem.PVSharePermissionFull: return qsTr("Full Control") + trSuffix
        case PVShareModelItem.PVSharePermissionOwner: return qsTr("Owner") + trSuffix
        case PVShareModelItem.PVSharePermissionRemove: return qsTr("Remove Access") + trSuffix
        default: return qsTr("Custom Control") + trSuffix
        }
    }

    implicitWidth: 120
    implicitHeight: 28
    padding: 0
    opacity: locked && !isOwner ? 0.6 : 1.0
    focusPolicy: isOwner || locked ? Qt.NoFocus : Qt.StrongFocus
    text: label(permission)
    Accessible.role: Accessible.ButtonMenu
    Accessible.name: qsTr("Access: %1").arg(label(permission)) + trSuffix
    onClicked: if (!isOwner && !locked) menu.popup(box, 0, box.height)
    background: FocusRing { shown: box.visualFocus }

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

    Menu {
        id: menu
        objectName: "permissionMenu"
        MenuItem { text: qsTr("Edit") + box.trSuffix; onTriggered: box.chosen(PVShareModelItem.PVSharePermissionWrite) }
        MenuItem { text: qsTr("Read") + box.trSuffix; onTriggered: box.chosen(PVShareModelItem.PVSharePermissionRead) }
        MenuItem { text: qsTr("All") + box.trSuffix; onTriggered: box.chosen(PVShareModelItem.PVSharePermissionAll) }
        MenuItem { text: qsTr("Full") + box.trSuffix; onTriggered: box.chosen(PVShareModelItem.PVSharePermissionFull) }
        MenuSeparator { visible: box.withRemove; height: box.withRemove ? implicitHeight : 0 }
        MenuItem {
            visible: box.withRemove
            enabled: box.withRemove
            height: box.withRemove ? implicitHeight : 0
            text: qsTr("Remove Access") + box.trSuffix
            palette.windowText: "#d9534f"
            contentItem: Text { text: parent.text; color: "#d9534f"; font: parent.font; leftPadding: 8 }  // qmllint disable type
            onTriggered: box.chosen(PVShareModelItem.PVSharePermissionRemove)
        }
    }
}
