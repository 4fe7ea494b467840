import QtQuick
import QtQuick.Controls.Basic
import Parvel.Models 1.0
import "components"

// The selective-sync dialog of the sign-in wizard: the folder tree on
// "directorySelectorModel". The tree is hidden and a busy indicator runs while the model
// is rebuilt; submitting waits for the rebuild. Closing and submitting reach the
// settings view model ("settings") that opened the dialog.
PVDialog {
    id: dialog
    objectName: "DirectorySelectDialog"

    required property PVDirectorySelectorModel directorySelectorModel
    property PVSettingsViewModel settings: null

    signal windowClosing()
    signal dirChecked()

    onWindowClosing: { if (settings) settings.onDialogClosed() }
    onPrimaryButtonClicked: { if (settings) settings.onDialogSubmitted() }

    width: 400
    height: 420
    title: qsTr("Select folders") + (typeof PVUIHelper !== "undefined" ? PVUIHelper.forceTr : "")
    customTitle: title
    canSubmit: true
    visible: false

    onClosing: windowClosing()

    Connections {
        target: dialog.directorySelectorModel  // qmllint disable type
        function onModelAboutToBeReset() { busy.running = true; dialog.canSubmit = false }
        function onModelReset() { busy.running = false; dialog.canSubmit = true }
    }

    PVDirectorySelectionView {
        id: tree
        objectName: "directoryTree"
        anchors.fill: parent
        anchors.margins: 10
        model: dialog.directorySelectorModel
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
