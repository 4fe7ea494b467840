import QtQuick
import QtQuick.Controls.Basic
import Parvel.Models 1.0
import "components"

// What both wizards show once the account is set up: the greeting, the user, and the
// choice of what to synchronise.
Column {
    id: completion
    property var settings: null
    spacing: 10

    Text {
        width: parent.width
        text: qsTr("Parvel Foldwise Setup is Complete!") + PVUIHelper.forceTr
        font.family: Fonts.medium; font.pixelSize: 20; color: Styles.windowTitleColor
        horizontalAlignment: Text.AlignHCenter
    }
    Text {
        width: parent.width
        text: qsTr("Thank you! You can Sync your account now.") + PVUIHelper.forceTr
        font.family: Fonts.regular; font.pixelSize: 13; color: Styles.textColor
        horizontalAlignment: Text.AlignHCenter
    }
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 10
        Rectangle {
            width: 40; height: 40; radius: 20
            color: Styles.accent
            Text {
                anchors.centerIn: parent
                text: completion.settings && completion.settings.email.length > 0
                      ? completion.settings.email.charAt(0).toUpperCase() : "?"
                color: "white"; font.family: Fonts.bold; font.pixelSize: 18
            }
            Rectangle {
                width: 12; height: 12; radius: 6
                anchors { right: parent.right; bottom: parent.bottom }
                border.color: "white"; border.width: 2
                color: PVUIHelper.internetConnected ? "#2da44e" : "#b9c2c5"
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: completion.settings ? completion.settings.email : ""
            font.family: Fonts.medium; font.pixelSize: 15; color: Styles.windowTitleColor
        }
    }
    Text {
        text: qsTr("Sync Group shared data") + PVUIHelper.forceTr
        font.family: Fonts.medium; font.pixelSize: 14; color: Styles.windowTitleColor
    }
    Text {
        text: qsTr("Choose which group shared data do you want to synchronize") + PVUIHelper.forceTr
        font.family: Fonts.regular; font.pixelSize: 12; color: Styles.textColor
    }
    ButtonGroup { id: modes }
    RadioButton {
        objectName: "modeAll"
        ButtonGroup.group: modes
        text: qsTr("All Group shared data") + PVUIHelper.forceTr
        checked: completion.settings && completion.settings.syncMode === PVSettingsViewModel.PVSyncModeAll
        onClicked: completion.settings.syncMode = PVSettingsViewModel.PVSyncModeAll
    }
    Row {
        spacing: 12
        RadioButton {
            id: custom
            objectName: "modeCustom"
            ButtonGroup.group: modes
            text: qsTr("Group shared data except chosen folders") + PVUIHelper.forceTr
            checked: completion.settings && completion.settings.syncMode === PVSettingsViewModel.PVSyncModeCustom
            onClicked: completion.settings.syncMode = PVSettingsViewModel.PVSyncModeCustom
        }
        SecondaryButton {
            text: qsTr("Choose folders") + PVUIHelper.forceTr
            enabled: custom.checked
            onClicked: completion.settings.openDirectorySelectDialog()
        }
    }
    RadioButton {
        objectName: "modeOwner"
        ButtonGroup.group: modes
        text: qsTr("Sync only my data") + " - " + qsTr("Only your own data will be synchronized") + PVUIHelper.forceTr
        checked: completion.settings && completion.settings.syncMode === PVSettingsViewModel.PVSyncModeOwner
        onClicked: completion.settings.syncMode = PVSettingsViewModel.PVSyncModeOwner
    }
}
