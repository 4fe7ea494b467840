import QtQuick
import QtQuick.Controls.Basic
import "components"

// The selective-sync dialog of the sign-in wizard: the folder tree on the context
// property "directorySelectorModel". The tree is hidden and a busy indicator runs while
// the model is rebuilt; submitting waits for the rebuild.
PVDialog {
    id: dialog
    objectName: "DirectorySelectDialog"

    signal windowClosing()
    signal dirChecked()

    width: 400
    height: 420
    title: qsTr("Select folders") + (typeof PVUIHelper !== "undefined" ? PVUIHelper.forceTr : "")
    customTitle: title
    canSubmit: true
    visible: false

    onClosing: windowClosing()

    Connections {
        target: directorySelectorModel
        function onModelAboutToBeReset() { busy.running = true; dialog.canSubmit = false }
        function onModelReset() { busy.running = false; dialog.canSubmit = true }
    }

    PVDirectorySelectionView {
        id: tree
        objectName: "directoryTree"
        anchors.fill: parent
        anchors.margins: 10
        model: directorySelectorModel
        visible: !busy.running
        onItemChecked: dialog.dirChecked()
    }

    BusyIndicator {
        id: busy
        objectName: "busyIndicator"
        visible: running
        anchors.centerIn: parent
        running: false
    }

    Component.onCompleted: busy.running = directorySelectorModel ? directorySelectorModel.isBuilding() : false
}
