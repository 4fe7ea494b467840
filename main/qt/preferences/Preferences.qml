pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Window
import Parvel.Models 1.0
import "components"

// The preferences window: General, Account, Synchronization, Notifications and About.
// Every control edits "viewModel" (PVSettingsViewModel); the controller saves what
// changes. Closing hides the window (windowClosing).
CustomWindow {
    id: window
    objectName: "PreferencesWindow"

    required property PVSettingsViewModel viewModel
    property string accountName: ""

    signal windowClosing()
    signal directoryMove()
    onDirectoryMove: viewModel.onDirectoryMove()
    onWindowClosing: viewModel.windowClosing()

    readonly property string trSuffix: typeof PVUIHelper !== "undefined" ? PVUIHelper.forceTr : ""
    property alias currentPage: pages.currentIndex
    readonly property var pageNames: ["General", "Account", "Synchronization", "Notifications", "About"]
    // A setting of the deployment, the same address as the tray menu's.
    readonly property string helpCenterUrl: typeof PVUIHelper !== "undefined" ? PVUIHelper.helpCenterUrl : ""

    title: qsTr("Preferences") + trSuffix
    customTitle: title
    useCustomTitle: true
    flags: Qt.FramelessWindowHint | Qt.Window
    width: 712
    height: 570
    minimumWidth: 600
    minimumHeight: 300
    showMaximize: false
    visible: true
    // Escape closes the window, or the folder selector while that is open; Enter accepts
    // the selector's choice.
    closeOnEscape: true
    defaultButton: selector.open ? selectorAccept : null
    cancelButton: selector.open ? selectorCancel : null

    onClosing: function(close) {
        close.accepted = false
        windowClosing()
    }

    function showSelector() { selector.sliding = true; selector.open = true }
    function hideSelector() { selector.sliding = true; selector.open = false }
    function syncRadioButtonsFromModel() {
        allData.checked = viewModel.syncMode === PVSettingsViewModel.PVSyncModeAll
        customData.checked = viewModel.syncMode === PVSettingsViewModel.PVSyncModeCustom
        ownData.checked = viewModel.syncMode === PVSettingsViewModel.PVSyncModeOwner
    }
    function quotaText(used, available) {
        var usedText = PVUIHelper.numToCapacityString(used)
        if (available > 0) return qsTr("<b>%1</b> of %2 used").arg(usedText)
                                  .arg(PVUIHelper.numToCapacityString(available)) + trSuffix
        if (available === 0 && used > 0) return qsTr("<b>%1</b> used").arg(usedText) + trSuffix
        return qsTr("<b>%1</b> of %2 used").arg(usedText).arg("\u221E") + trSuffix
    }

    Item {
        parent: window.contentArea
        anchors.fill: parent

        // The page list.
        Rectangle {
            id: side
            width: 250
            anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
            color: "#f6f8f9"
            ListView {
                id: pageList
                objectName: "pageList"
                Accessible.name: qsTr("Pages") + window.trSuffix
                anchors.fill: parent
                anchors.topMargin: 8
                model: window.pageNames
                currentIndex: pages.currentIndex
                interactive: false
                delegate: AbstractButton {
                    id: pageEntry
                    required property string modelData
                    required property int index
                    objectName: "page_" + modelData
                    width: pageList.width
                    height: 40
                    padding: 0
                    focusPolicy: Qt.StrongFocus
                    text: pageEntry.modelData
                    checkable: true
                    checked: index === pages.currentIndex
                    Accessible.role: Accessible.PageTab
                    background: Rectangle {
                        color: pageEntry.index === pages.currentIndex ? "#dff1f2" : "transparent"
                        FocusRing { shown: pageEntry.visualFocus; anchors.margins: 2 }
                    }
                    contentItem: Text {
                        leftPadding: 24
                        verticalAlignment: Text.AlignVCenter
                        text: pageEntry.modelData
                        font.family: Fonts.medium
                        font.pixelSize: 15
                        color: pageEntry.index === pages.currentIndex ? Styles.accentDark : Styles.windowTitleColor
                    }
                    onClicked: pages.currentIndex = pageEntry.index
                }
            }
        }

        StackLayout {
            id: pages
            objectName: "pages"
            anchors { left: side.right; right: parent.right; top: parent.top; bottom: parent.bottom
                      leftMargin: 24; rightMargin: 24; topMargin: 8 }
            clip: true

            // General
            PreferencesPage {
                spacing: 14
                Text { text: qsTr("General Settings") + window.trSuffix; font.family: Fonts.medium; font.pixelSize: 20; color: Styles.windowTitleColor }
                SettingRow {
                    label: qsTr("Language") + window.trSuffix
                    description: qsTr("Select the application language.") + window.trSuffix
                    ComboBox {
                        id: languageBox
                        objectName: "languageBox"
                        Accessible.name: qsTr("Language") + window.trSuffix
                        width: 180
                        model: window.viewModel.languages
                        currentIndex: window.viewModel.selectedLanguage
                        popup.height: Math.min(count, 10) * 25 + 2
                        delegate: ItemDelegate {
                            required property string modelData
                            required property int index
                            width: languageBox.width
                            height: 25
                            text: modelData
                        }
                        onActivated: function(index) { if (count > 0) viewModel.selectedLanguage = index }
                        onModelChanged: if (count > 0) currentIndex = window.viewModel.selectedLanguage
                    }
                }
                SettingRow {
                    label: qsTr("Run on Startup") + window.trSuffix
                    description: qsTr("Do you want to run the app when operating system starts?") + window.trSuffix
                    Switch {
                        objectName: "startupSwitch"
                        Accessible.name: qsTr("Run on Startup") + window.trSuffix
                        checked: window.viewModel.startupEnabled
                        onToggled: window.viewModel.startupEnabled = checked
                    }
                }
                SettingRow {
                    // The same words as the wizard's: the entry is the file managers'
                    // side pane (GTK bookmarks, KDE places).
                    label: qsTr("File manager side pane") + window.trSuffix
                    description: qsTr("Do you want to add the Parvel Sync folder to the side pane of the file manager?") + window.trSuffix
                    Switch {
                        objectName: "finderSwitch"
                        Accessible.name: qsTr("File manager side pane") + window.trSuffix
                        checked: window.viewModel.finderIntegrationEnabled
                        onToggled: window.viewModel.finderIntegrationEnabled = checked
                    }
                }
            }

            // Account
            PreferencesPage {
                spacing: 14
                Text { text: qsTr("Account") + window.trSuffix; font.family: Fonts.medium; font.pixelSize: 20; color: Styles.windowTitleColor }
                Row {
                    spacing: 12
                    Item {
                        width: 38; height: 38
                        Image {
                            anchors.fill: parent
                            source: PVUIHelper.profile && PVUIHelper.profile.avatar !== ""
                                    ? PVUIHelper.profile.avatar : "qrc:/qml/images/avatar_default.svg"
                            sourceSize.width: 38
                            sourceSize.height: 38
                        }
                        Image {
                            objectName: "presence"
                            anchors { right: parent.right; bottom: parent.bottom }
                            width: 12; height: 12
                            source: PVUIHelper.internetConnected ? "qrc:/qml/images/presence_online.svg"
                                                                 : "qrc:/qml/images/presence_offline.svg"
                            sourceSize.width: 12
                            sourceSize.height: 12
                        }
                    }
                    Column {
                        Text {
                            objectName: "accountEmail"
                            text: PVUIHelper.profile ? PVUIHelper.profile.email : ""
                            font.family: Fonts.medium; font.pixelSize: 15; color: Styles.windowTitleColor
                        }
                        Text {
                            text: window.accountName
                            font.family: Fonts.regular; font.pixelSize: 13; color: Styles.textColor
                        }
                    }
                }
                Column {
                    width: parent.width
                    spacing: 6
                    readonly property real used: PVUIHelper.profile && PVUIHelper.profile.quota ? PVUIHelper.profile.quota.used : 0  // qmllint disable type
                    readonly property real available: PVUIHelper.profile && PVUIHelper.profile.quota ? PVUIHelper.profile.quota.available : 0  // qmllint disable type
                    ProgressBar {
                        width: parent.width
                        Accessible.name: qsTr("Storage used") + window.trSuffix
                        from: 0; to: 1
                        value: parent.available > 0 ? Math.min(1, parent.used / parent.available) : 0
                    }
                    Text {
                        objectName: "quotaText"
                        textFormat: Text.RichText
                        text: window.quotaText(parent.used, parent.available)
                        font.family: Fonts.regular; font.pixelSize: 13; color: Styles.textColor
                    }
                }
            }

            // Synchronization
            Item {
                PreferencesPage {
                    anchors.fill: parent
                    spacing: 10
                    Text { text: qsTr("Synchronization") + window.trSuffix; font.family: Fonts.medium; font.pixelSize: 20; color: Styles.windowTitleColor }
                    Text { text: qsTr("Choose What to Sync") + window.trSuffix; font.family: Fonts.medium; font.pixelSize: 15; color: Styles.windowTitleColor }
                    Text { text: qsTr("Group shared data") + window.trSuffix; font.family: Fonts.regular; font.pixelSize: 13; color: Styles.textColor }
                    ButtonGroup { id: modeGroup }
                    RadioButton {
                        id: allData
                        objectName: "allDataRadio"
                        ButtonGroup.group: modeGroup
                        text: qsTr("All Group shared data") + window.trSuffix
                        checked: window.viewModel.syncMode === PVSettingsViewModel.PVSyncModeAll
                        onClicked: window.viewModel.syncMode = PVSettingsViewModel.PVSyncModeAll
                    }
                    Row {
                        spacing: 12
                        RadioButton {
                            id: customData
                            objectName: "customDataRadio"
                            ButtonGroup.group: modeGroup
                            text: qsTr("Custom") + window.trSuffix
                            checked: window.viewModel.syncMode === PVSettingsViewModel.PVSyncModeCustom
                            onClicked: window.viewModel.syncMode = PVSettingsViewModel.PVSyncModeCustom
                        }
                        SecondaryButton {
                            objectName: "chooseFoldersButton"
                            text: qsTr("Choose folders") + window.trSuffix
                            enabled: customData.checked
                            implicitHeight: 32
                            onClicked: {
                                window.viewModel.initDirectorySelectorModel()
                                window.showSelector()
                            }
                        }
                    }
                    RadioButton {
                        id: ownData
                        objectName: "ownDataRadio"
                        ButtonGroup.group: modeGroup
                        text: qsTr("Only my data") + window.trSuffix
                        checked: window.viewModel.syncMode === PVSettingsViewModel.PVSyncModeOwner
                        onClicked: window.viewModel.syncMode = PVSettingsViewModel.PVSyncModeOwner
                    }
                    PrimaryButton {
                        objectName: "applyButton"
                        text: qsTr("Apply") + window.trSuffix
                        visible: window.viewModel.syncModeDirty
                        implicitHeight: 32
                        onClicked: confirm.show()
                    }
                    Item { width: 1; height: 8 }
                    Text { text: qsTr("Storage Folder") + window.trSuffix; font.family: Fonts.medium; font.pixelSize: 15; color: Styles.windowTitleColor }
                    Text { text: qsTr("Select folder for storing Foldwise files.") + window.trSuffix; font.family: Fonts.regular; font.pixelSize: 13; color: Styles.textColor }
                    Row {
                        spacing: 12
                        width: parent.width
                        Text {
                            objectName: "syncPathText"
                            width: parent.width - changeFolder.width - 12
                            anchors.verticalCenter: parent.verticalCenter
                            text: window.viewModel.syncPath
                            elide: Text.ElideMiddle
                            opacity: 0.6
                            font.family: Fonts.regular; font.pixelSize: 13; color: Styles.windowTitleColor
                        }
                        SecondaryButton {
                            id: changeFolder
                            objectName: "changeFolderButton"
                            text: qsTr("Change Folder") + window.trSuffix
                            width: Math.ceil(implicitWidth)
                            implicitHeight: 32
                            onClicked: window.directoryMove()
                        }
                    }
                }

                // The folder selector, sliding in from the right.
                Rectangle {
                    id: selector
                    objectName: "folderSelector"
                    property bool open: false
                    property bool sliding: false
                    width: parent.width
                    height: parent.height
                    x: open ? 0 : width + 1
                    color: "#ffffff"
                    visible: open || slide.running
                    Behavior on x {
                        enabled: selector.sliding
                        NumberAnimation {
                            id: slide
                            duration: 220
                            easing.type: Easing.InOutQuad
                            onRunningChanged: if (!running) selector.sliding = false
                        }
                    }

                    Text {
                        id: selectorTitle
                        text: qsTr("Select folders") + window.trSuffix
                        font.family: Fonts.medium; font.pixelSize: 17; color: Styles.windowTitleColor
                    }
                    PVDirectorySelectionView {
                        id: tree
                        objectName: "directoryTree"
                        anchors { left: parent.left; right: parent.right; top: selectorTitle.bottom
                                  bottom: selectorButtons.top; topMargin: 10; bottomMargin: 10 }
                        model: window.viewModel.directorySelectorModel
                        visible: !busy.running
                    }
                    BusyIndicator {
                        id: busy
                        objectName: "busyIndicator"
                        visible: running
                        anchors.centerIn: tree
                        running: false
                    }
                    Connections {
                        target: window.viewModel.directorySelectorModel
                        function onModelAboutToBeReset() { busy.running = true }
                        function onModelReset() { busy.running = false }
                    }
                    Connections {
                        target: window.viewModel
                        function onDirectorySelectorModelChanged() {
                            busy.running = window.viewModel.directorySelectorModel
                                           ? window.viewModel.directorySelectorModel.isBuilding() : false  // qmllint disable type
                        }
                    }
                    Row {
                        id: selectorButtons
                        anchors { right: parent.right; bottom: parent.bottom; bottomMargin: 12 }
                        spacing: 10
                        SecondaryButton {
                            id: selectorCancel
                            objectName: "selectorCancel"
                            text: qsTr("Cancel") + window.trSuffix
                            onClicked: window.hideSelector()
                        }
                        PrimaryButton {
                            id: selectorAccept
                            objectName: "selectorAccept"
                            text: qsTr("Accept") + window.trSuffix
                            onClicked: {
                                window.viewModel.onDialogSubmitted()
                                window.hideSelector()
                            }
                        }
                    }
                }
            }

            // Notifications
            PreferencesPage {
                spacing: 14
                Text { text: qsTr("Notifications") + window.trSuffix; font.family: Fonts.medium; font.pixelSize: 20; color: Styles.windowTitleColor }
                SettingRow {
                    label: qsTr("Send Notifications") + window.trSuffix
                    description: qsTr("Do you want to see notifications of synchronization progress?") + window.trSuffix
                    Switch {
                        objectName: "notificationsSwitch"
                        Accessible.name: qsTr("Send Notifications") + window.trSuffix
                        checked: window.viewModel.notificationsEnabled
                        onToggled: window.viewModel.notificationsEnabled = checked
                    }
                }
            }

            // About
            PreferencesPage {
                spacing: 14
                Text { text: qsTr("About") + window.trSuffix; font.family: Fonts.medium; font.pixelSize: 20; color: Styles.windowTitleColor }
                SettingRow {
                    label: qsTr("Help center") + window.trSuffix
                    description: ""
                    SecondaryButton {
                        objectName: "helpCenterButton"
                        text: qsTr("Open") + window.trSuffix
                        Accessible.name: qsTr("Open the help center") + window.trSuffix
                        implicitHeight: 32
                        onClicked: Qt.openUrlExternally(window.helpCenterUrl)
                    }
                }
                Image {
                    source: "qrc:/qml/images/logo.svg"
                    sourceSize.width: 96
                    sourceSize.height: 96
                }
                Text {
                    text: qsTr(PVUIHelper.getAppName()) + window.trSuffix
                    font.family: Fonts.medium; font.pixelSize: 17; color: Styles.windowTitleColor
                }
                Text {
                    objectName: "versionText"
                    text: qsTr("Version %1 (%2)").arg(PVUIHelper.getVersionName()).arg(PVUIHelper.getBuildDate()) + window.trSuffix
                    font.family: Fonts.regular; font.pixelSize: 13; color: Styles.textColor
                }
            }
        }
    }

    DialogInfo {
        id: confirm
        objectName: "syncModeConfirm"
        title: qsTr("Change synchronized folders") + trSuffix
        text: qsTr("Do you really want to change the synchronized folders?\nUnselected folders will be deleted from the local computer, added folders will be downloaded from the server.") + trSuffix
        dialogType: 1
        onYes: window.viewModel.applySyncMode()
        onNo: {
            window.viewModel.revertSyncMode()
            window.syncRadioButtonsFromModel()
        }
    }
}
