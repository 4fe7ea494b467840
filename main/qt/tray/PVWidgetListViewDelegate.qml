import QtQuick
import QtQuick.Controls.Basic
import Parvel.Models 1.0
import "components"

// The content of one recent-file row: icon, name, age and folder, or the transfer bar
// while the file is on its way.
Item {
    id: row

    property int rowIndex: -1
    property url fileTypeUrl
    property string filename: ""
    property string modifiedBefore: ""
    property string parentFolder: ""
    property real syncPercent: 1
    readonly property bool menuOpen: folderMenu.opened
    readonly property string trSuffix: typeof PVUIHelper !== "undefined" ? PVUIHelper.forceTr : ""

    signal folderShared(int index)
    signal folderRevealFinder(int index)
    signal fileSelected(int index)

    function closeMenus() { folderMenu.close() }

    height: 55
    // A screen reader reads the row as its file: name, age and folder.
    Accessible.role: Accessible.ListItem
    Accessible.name: row.filename + (row.syncPercent < 1 ? "" : ", " + row.modifiedBefore + ", "
                                                               + (row.parentFolder === "" ? "/" : row.parentFolder))

    MouseArea {
        anchors.fill: parent
        onDoubleClicked: row.fileSelected(row.rowIndex)
    }

    Image {
        id: typeIcon
        anchors { left: parent.left; leftMargin: 20; verticalCenter: parent.verticalCenter }
        width: 34
        height: 34
        sourceSize.width: 34
        sourceSize.height: 34
        fillMode: Image.PreserveAspectFit
        source: row.fileTypeUrl
    }

    Column {
        anchors { left: typeIcon.right; leftMargin: 12; right: parent.right; rightMargin: 20
                  verticalCenter: parent.verticalCenter }
        spacing: 4

        Text {
            width: parent.width
            text: row.filename
            elide: Text.ElideRight
            opacity: row.syncPercent < 1 ? 0.5 : 1
            font.family: Fonts.medium
            font.pixelSize: 14
            color: Styles.windowTitleColor
        }
        Row {
            visible: row.syncPercent >= 1
            spacing: 6
            Text {
                text: row.modifiedBefore
                font.family: Fonts.regular
                font.pixelSize: 12
                color: Styles.textColor
            }
            LinkButton {
                id: folderText
                objectName: "folderLink"
                width: Math.min(implicitWidth, row.width * 3 / 4 - 78)
                text: row.parentFolder === "" ? "/" : row.parentFolder
                elide: Text.ElideMiddle
                pixelSize: 12
                font.family: Fonts.regular
                Accessible.role: Accessible.ButtonMenu
                Accessible.name: qsTr("Folder %1").arg(text) + row.trSuffix
                onClicked: folderMenu.popup(folderText, 0, folderText.height)
            }
        }
        TrayProgressBar {
            visible: row.syncPercent < 1
            width: parent.width
            height: 3
            value: row.syncPercent
        }
    }

    TrayMenu {
        id: folderMenu
        TrayMenuItem {
            text: qsTr("Share...") + row.trSuffix
            onTriggered: row.folderShared(row.rowIndex)
        }
        TrayMenuItem {
            text: qsTr("Reveal in Finder") + row.trSuffix
            onTriggered: row.folderRevealFinder(row.rowIndex)
        }
    }
}
