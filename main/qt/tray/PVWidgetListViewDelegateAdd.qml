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
    // The file's name, which names the buttons for screen readers.
    property string filename: ""
    readonly property bool menuOpen: moreMenu.opened
    // Shown under the pointer, and while the keys are on one of the buttons.
    readonly property bool shown: rowHovered || shareButton.hovered || moreButton.hovered || menuOpen
                                  || shareButton.activeFocus || moreButton.activeFocus
    readonly property string trSuffix: typeof PVUIHelper !== "undefined" ? PVUIHelper.forceTr : ""

    signal fileShared(int index)
    signal fileSelected(int index)
    signal fileRevealFinder(int index)

    function closeMenus() { moreMenu.close() }

    width: 51 + 20
    height: 55

    Row {
        anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
        // Hidden, the buttons still take the keys (and show when they do).
        opacity: actions.shown ? 1 : 0
        IconButton {
            id: shareButton
            objectName: "shareButton"
            size: 32
            text: qsTr("Share %1").arg(actions.filename) + actions.trSuffix
            source: "qrc:/qml/images/share.svg"
            onClicked: actions.fileShared(actions.rowIndex)
        }
        IconButton {
            id: moreButton
            objectName: "moreButton"
            size: 32
            text: qsTr("More for %1").arg(actions.filename) + actions.trSuffix
            source: "qrc:/qml/images/ellipses.svg"
            Accessible.role: Accessible.ButtonMenu
            onClicked: moreMenu.popup(moreButton, 0, moreButton.height)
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
