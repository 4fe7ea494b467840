pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import "components"

// The selective-sync folder tree: a tri-state check box and the name per folder. A
// folder with sub-folders cycles unchecked, checked, partly checked; a leaf toggles.
// Every change goes to the model's setChecked; the model's flipFlop makes each row read
// its state again, as a change propagates up and down the tree.
TreeView {
    id: tree

    signal itemChecked()

    clip: true
    // A few hundred folders at most: rows are made fresh, never taken from a pool, so no
    // row shows the state of the folder it showed before.
    reuseItems: false
    pointerNavigationEnabled: false
    boundsBehavior: Flickable.StopAtBounds
    flickableDirection: Flickable.VerticalFlick
    rowHeightProvider: function() { return 25 }
    columnWidthProvider: function() { return tree.width }
    ScrollBar.vertical: ScrollBar {
        policy: tree.contentHeight > tree.height + 10 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    }

    delegate: Item {
        id: node
        required property TreeView treeView
        required property bool isTreeNode
        required property bool expanded
        required property int hasChildren
        required property int depth
        required property string dirName
        required property int row

        // The source index of this row: index(row, column) where the view has it, else
        // Qt 6.4's modelIndex, which takes the column first.
        readonly property var modelIndex: typeof treeView.index === "function"  // qmllint disable type
                                          ? treeView.index(row, 0) : treeView.modelIndex(0, row)
        property int boxState: Qt.Unchecked
        property bool boxEnabled: true

        function refresh() {
            var value = tree.model ? tree.model.getChecked(modelIndex) : undefined
            boxState = (value === undefined || value === null) ? Qt.Unchecked : value
            boxEnabled = tree.model ? tree.model.getEnabled(modelIndex) : false
        }
        Component.onCompleted: refresh()
        onModelIndexChanged: refresh()
        Connections {
            target: tree.model
            function onFlipFlopChanged() { node.refresh() }
        }

        implicitWidth: tree.width
        implicitHeight: 25

        AbstractButton {
            id: arrow
            objectName: "arrow"
            x: node.depth * 20
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            padding: 0
            visible: node.hasChildren
            focusPolicy: Qt.StrongFocus
            text: (node.expanded ? qsTr("Collapse %1") : qsTr("Expand %1")).arg(node.dirName)
            contentItem: Image {
                source: "qrc:/qml/images/settings_arrow_down.svg"
                sourceSize.width: 16
                sourceSize.height: 16
                rotation: node.expanded ? 0 : -90
            }
            background: FocusRing { shown: arrow.visualFocus }
            onClicked: tree.toggleExpanded(node.row)
        }

        // The folder's box: a click or Space cycles it (see the view).
        AbstractButton {
            id: box
            objectName: "checkBox"
            x: node.depth * 20 + 20
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            padding: 0
            enabled: node.boxEnabled
            focusPolicy: Qt.StrongFocus
            text: node.dirName
            Accessible.role: Accessible.CheckBox
            Accessible.checkable: true
            Accessible.checked: node.boxState === Qt.Checked
            Accessible.checkStateMixed: node.boxState === Qt.PartiallyChecked
            background: Rectangle {
                radius: 2
                border.color: node.boxEnabled ? Styles.accent : Styles.disabledColor
                border.width: 1
                color: node.boxState === Qt.Checked ? (node.boxEnabled ? Styles.accent : Styles.disabledColor) : "#ffffff"
                FocusRing { shown: box.visualFocus }
            }
            contentItem: Item {
                Rectangle {
                    // The partly checked mark.
                    visible: node.boxState === Qt.PartiallyChecked
                    anchors.centerIn: parent
                    width: 8
                    height: 8
                    color: node.boxEnabled ? Styles.accent : Styles.disabledColor
                }
                Text {
                    visible: node.boxState === Qt.Checked
                    anchors.centerIn: parent
                    text: "\u2713"
                    color: "#ffffff"
                    font.pixelSize: 12
                }
            }
            onClicked: {
                var next
                if (node.hasChildren) {
                    next = node.boxState === Qt.Unchecked ? Qt.Checked
                           : (node.boxState === Qt.Checked ? Qt.PartiallyChecked : Qt.Unchecked)
                } else {
                    next = node.boxState === Qt.Checked ? Qt.Unchecked : Qt.Checked
                }
                tree.model.setChecked(node.modelIndex, next)
                node.refresh()
                tree.itemChecked()
            }
        }

        Text {
            x: box.x + box.width + 8
            anchors.verticalCenter: parent.verticalCenter
            width: node.width - x - 8
            text: node.dirName
            elide: Text.ElideRight
            font.family: Fonts.regular
            font.pixelSize: 14
            color: Styles.windowTitleColor
        }
    }
}
