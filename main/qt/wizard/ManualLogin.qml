pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Parvel.Models 1.0
import "components"
import "EmailPattern.js" as EmailPattern

// The manual sign-in wizard: welcome, account details with an explicit server address,
// folders, completion.
CustomWindow {
    id: window
    objectName: "ManualLogin"
    title: qsTr("Foldwise") + PVUIHelper.forceTr
    width: 720
    height: 538
    minimumWidth: width; maximumWidth: width
    minimumHeight: height; maximumHeight: height
    resizable: false
    showMaximize: false
    visible: false

    required property PVUILoginViewModel viewModel
    readonly property PVSettingsViewModel settings: viewModel.settings
    property int position: 1
    property bool busy: false
    property bool finished: false
    // Enter presses Next (or Sync Now), Escape Cancel (or Back), wherever the keys are.
    defaultButton: primaryButton
    cancelButton: secondaryButton
    readonly property bool accountComplete: settings.server.length > 0 && settings.email.length > 0
                                            && settings.password.length > 0
                                            && EmailPattern.isEmailValid(settings.email)

    signal accountDetailsEntered(string username, string password, string server)
    signal foldersEntered(string installFolder, string storageFolder, bool finderIntegration)
    signal directorySelect()
    signal startSync()
    signal startPausedSync()
    signal windowClosing()

    function loginCompleted() {
        busy = false
        position = 3
        stack.push(foldersPage, {}, StackView.Immediate)
    }
    // The failure in the program's message window, centred over the wizard.
    function showError(title, message) {
        errorDialog.title = title
        errorDialog.message = message
        errorDialog.x = window.x + (window.width - errorDialog.width) / 2
        errorDialog.y = window.y + Math.max(0, (window.height - errorDialog.height) / 2)
        errorDialog.open()
        errorDialog.raise()
        errorDialog.requestActivate()
    }
    function loginFailed(message) {
        busy = false
        showError(qsTr("Login failed!"), message)
    }
    function configurationCompleted() {
        busy = false
        position = 4
        stack.push(completionPage, {}, StackView.Immediate)
    }
    function configurationFailed(message) {
        busy = false
        showError(qsTr("Configuration failed!"), message)
    }
    function primary() {
        if (!primaryButton.enabled) return
        if (position === 1) {
            position = 2
            stack.push(accountPage, {}, StackView.Immediate)
        } else if (position === 2) {
            busy = true
            accountDetailsEntered(settings.email, settings.password, settings.server)
        } else if (position === 3) {
            busy = true
            foldersEntered("", settings.syncPath, settings.finderIntegrationEnabled)
        } else {
            finished = true
            startSync()
            close()
        }
    }
    function secondary() {
        if (position === 1) {
            quitDialog.open()
        } else if (position === 4) {
            finished = true
            startPausedSync()
            close()
        } else {
            stack.pop(StackView.Immediate)
            position = position - 1
        }
    }

    // What the window asks for reaches the controller through the view model.
    onAccountDetailsEntered: (username, password, server) => {
        viewModel.accountDetailsEntered(username, password, server)
    }
    onFoldersEntered: (installFolder, storageFolder, finderIntegration) => {
        viewModel.foldersEntered(installFolder, storageFolder, finderIntegration)
    }
    onDirectorySelect: viewModel.directorySelect()
    onStartSync: viewModel.startSync()
    onStartPausedSync: viewModel.startPausedSync()
    onWindowClosing: viewModel.windowClosing()
    // The controller's answers, while this wizard is the one in use.
    Connections {
        target: window.viewModel
        enabled: window.viewModel.manualSetup
        function onLoginFailed(reason) { window.loginFailed(reason) }
        function onConfigurationFailed(reason) { window.configurationFailed(reason) }
        function onLoginCompleted() { window.loginCompleted() }
        function onConfigurationCompleted() { window.configurationCompleted() }
    }

    onClosing: {
        windowClosing()
        if (position === 4 && !finished) {
            finished = true
            startPausedSync()
        }
    }

    Row {
        id: progress
        objectName: "progress"
        anchors { top: parent.top; topMargin: Styles.titleBarHeight; horizontalCenter: parent.horizontalCenter }
        spacing: 40
        Repeater {
            model: [qsTr("Welcome"), qsTr("Account Details"), qsTr("Folders & Drive")]
            Row {
                id: step
                required property string modelData
                required property int index
                spacing: 6
                Rectangle {
                    width: 16; height: 16; radius: 8
                    color: step.index + 1 <= window.position ? Styles.accent : Styles.disabledColor
                    Text {
                        anchors.centerIn: parent
                        text: step.index + 1 < window.position ? "\u2713" : (step.index + 1)
                        color: "white"; font.pixelSize: 10
                    }
                }
                Text {
                    text: step.modelData + PVUIHelper.forceTr
                    font.family: Fonts.medium
                    color: step.index + 1 <= window.position ? Styles.accent : Styles.textColor
                }
            }
        }
    }

    StackView {
        id: stack
        objectName: "pages"
        anchors { left: parent.left; right: parent.right; top: progress.bottom; bottom: buttons.top
                  topMargin: 16; bottomMargin: 8 }
        initialItem: welcomePage
        onCurrentItemChanged: if (currentItem && currentItem.pageIsAboutToShow) currentItem.pageIsAboutToShow()  // qmllint disable type
    }

    BusyIndicator { anchors.centerIn: parent; running: window.busy; visible: running; z: 3 }

    Row {
        id: buttons
        anchors { bottom: parent.bottom; right: parent.right; margins: 24 }
        spacing: 12
        SecondaryButton {
            id: secondaryButton
            objectName: "secondaryButton"
            width: 120
            text: (window.position === 1 || window.position === 4 ? qsTr("Cancel") : qsTr("Back")) + PVUIHelper.forceTr
            onClicked: window.secondary()
        }
        PrimaryButton {
            id: primaryButton
            objectName: "primaryButton"
            width: 140
            text: (window.position === 4 ? qsTr("Sync Now") : qsTr("Next")) + PVUIHelper.forceTr
            enabled: !window.busy && (window.position !== 2 || window.accountComplete)
            onClicked: window.primary()
        }
    }

    Component {
        id: welcomePage
        WizardPage {
            objectName: "welcomePage"
            title: qsTr("Welcome to Parvel Foldwise Setup") + PVUIHelper.forceTr
            subtitle: qsTr("This Wizard will install and setup Foldwise on your computer.") + PVUIHelper.forceTr
            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                source: "qrc:/qml/images/Icon.svg"
                sourceSize.width: 160; sourceSize.height: 160
            }
        }
    }

    Component {
        id: accountPage
        WizardPage {
            objectName: "accountPage"
            title: qsTr("Account Details") + PVUIHelper.forceTr
            subtitle: qsTr("This Wizard will install and setup Foldwise on your computer.") + PVUIHelper.forceTr
            function pageIsAboutToShow() { focusServer.start() }
            Timer {
                id: focusServer
                interval: 100
                // The keys go to the first field unless the user has already put them in
                // another one: on a busy machine their click can come before this timer.
                onTriggered: {
                    if (!userField.activeFocus && !passwordField.activeFocus)
                        server.forceActiveFocus()
                }
            }
            Text { text: qsTr("Server Address") + PVUIHelper.forceTr; color: Styles.textColor }
            TextField {
                id: server
                objectName: "serverField"
                width: parent.width
                Accessible.name: qsTr("Server Address") + PVUIHelper.forceTr
                text: window.settings.server
                onTextEdited: window.settings.server = text
            }
            Text { text: qsTr("Username") + PVUIHelper.forceTr; color: Styles.textColor }
            TextField {
                id: userField
                objectName: "userField"
                width: parent.width
                text: window.settings.email
                Accessible.name: qsTr("Username") + PVUIHelper.forceTr
                onTextEdited: window.settings.email = text
                color: EmailPattern.isEmailValid(text) ? "#333333" : "#d1242f"
            }
            Text {
                objectName: "userHint"
                width: parent.width
                // Said once the user leaves the field: a line that came and went while they
                // type would move the password field under their pointer.
                visible: text.length > 0 && !userField.activeFocus
                text: EmailPattern.problemText(window.settings.email) + PVUIHelper.forceTr
                color: "#d1242f"
                font.pixelSize: 12
                wrapMode: Text.WordWrap
            }
            Text { text: qsTr("Password") + PVUIHelper.forceTr; color: Styles.textColor }
            TextField {
                id: passwordField
                objectName: "passwordField"
                width: parent.width
                echoMode: TextInput.Password
                // Qt gives a password field no accessible name: it is read by its
                // description, which is the placeholder.
                placeholderText: qsTr("Password") + PVUIHelper.forceTr
                text: window.settings.password
                onTextEdited: window.settings.password = text
            }
        }
    }

    Component {
        id: foldersPage
        WizardPage {
            objectName: "foldersPage"
            title: qsTr("Folders & Drive") + PVUIHelper.forceTr
            subtitle: qsTr("This Wizard will install and setup Foldwise on your computer.") + PVUIHelper.forceTr
            Text { text: qsTr("Storage Folder") + PVUIHelper.forceTr; font.family: Fonts.medium; color: Styles.windowTitleColor }
            Text {
                width: parent.width
                text: qsTr("Choose the Storage folder location where you sync your files and folders.") + PVUIHelper.forceTr
                color: Styles.textColor; wrapMode: Text.WordWrap
            }
            Row {
                width: parent.width
                spacing: 12
                Text {
                    objectName: "syncPathText"
                    width: parent.width - 150
                    anchors.verticalCenter: parent.verticalCenter
                    text: window.settings.syncPath
                    elide: Text.ElideMiddle
                }
                SecondaryButton {
                    objectName: "changeFolderButton"
                    width: 138
                    text: qsTr("Change Folder") + PVUIHelper.forceTr
                    onClicked: window.directorySelect()
                }
            }
            Text { text: qsTr("File manager side pane") + PVUIHelper.forceTr; font.family: Fonts.medium; color: Styles.windowTitleColor }
            Row {
                width: parent.width
                spacing: 12
                Text {
                    width: parent.width - sidePane.width - parent.spacing
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Do you want to add the Parvel Sync folder to the side pane of the file manager?") + PVUIHelper.forceTr
                    color: Styles.textColor
                    wrapMode: Text.WordWrap
                }
                Switch {
                    id: sidePane
                    objectName: "sidePaneSwitch"
                    Accessible.name: qsTr("Add to the side pane") + PVUIHelper.forceTr
                    checked: window.settings.finderIntegrationEnabled
                    onToggled: window.settings.finderIntegrationEnabled = checked
                }
            }
        }
    }

    Component {
        id: completionPage
        Item {
            objectName: "completionPage"
            ScrollPage {
                objectName: "pageScroller"
                anchors.fill: parent
                margins: 30
                CompletionContent {
                    width: parent.width
                    settings: window.settings
                }
            }
        }
    }

    // The program's own message window, in its font and frame, over the wizard.
    DialogInfo {
        id: errorDialog
        objectName: "errorDialog"
        property string message: ""
        text: message
        iconType: PVUIDialog.ErrorIcon
        dialogType: PVUIDialog.OkDialog
        transientParent: window
    }

    Dialog {
        id: quitDialog
        title: qsTr("Alert") + PVUIHelper.forceTr
        anchors.centerIn: parent
        modal: true
        implicitWidth: 360
        standardButtons: Dialog.Yes | Dialog.No
        contentItem: Text { text: qsTr("Are you sure you want to quit?") + PVUIHelper.forceTr }
        onAccepted: Qt.quit()
    }
}
