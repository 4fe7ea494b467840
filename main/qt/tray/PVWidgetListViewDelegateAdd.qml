import QtQuick
import QtQuick.Controls.Basic
import Parvel.Models 1.0
import "components"

// The actions at the right end of a recent-file row: share, and a menu with open, copy
// link and reveal. Shown while the pointer is over the row or the menu is open.
Item {
    id: actions

    property int rowIndex: -1
    property bool rowHovered: false
    readonly property bool menuOpen: moreMenu.opened
    readonly property bool shown: rowHovered || shareArea.containsMouse || moreArea.containsMouse || menuOpen
    readonly property string trSuffix: typeof PVUIHelper !== "undefined" ? PVUIHelper.forceTr : ""

    signal fileShared(int index)
    signal fileSelected(int index)
    signal fileRevealFinder(int index)

    function closeMenus() { moreMenu.close() }

    width: 51 + 20
    height: 55

    Row {
        anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
        visible: actions.shown
        Image {
            width: 32; height: 32
            sourceSize.width: 32; sourceSize.height: 32
            source: "qrc:/qml/images/share.svg"
            MouseArea {
                id: shareArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: actions.fileShared(actions.rowIndex)
            }
        }
        Image {
            id: moreButton
            width: 32; height: 32
            sourceSize.width: 32; sourceSize.height: 32
            source: "qrc:/qml/images/ellipses.svg"
            MouseArea {
                id: moreArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: moreMenu.popup(moreButton, 0, moreButton.height)
            }
        }
    }

    TrayMenu {
        id: moreMenu
        TrayMenuItem {
            text: qsTr("Open") + actions.trSuffix
            onTriggered: actions.fileSelected(actions.rowIndex)
        }
        TrayMenuItem {
            text: qsTr("Copy link ...") + actions.trSuffix
            onTriggered: actions.fileShared(actions.rowIndex)
        }
        TrayMenuItem {
            text: qsTr("Reveal in Finder") + actions.trSuffix
            onTriggered: actions.fileRevealFinder(actions.rowIndex)
        }
    }
}
