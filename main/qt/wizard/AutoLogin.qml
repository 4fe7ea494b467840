pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Window
import Parvel.Models 1.0
import "components"
import "EmailPattern.js" as EmailPattern

// The automatic sign-in wizard: licence, e-mail, password, then the server is found
// from the e-mail address; the completion page offers to start syncing.
CustomWindow {
    id: window
    objectName: "AutoLogin"
    title: qsTr("Foldwise") + PVUIHelper.forceTr
    width: 330
    height: 377
    minimumWidth: width; maximumWidth: width
    minimumHeight: height; maximumHeight: height
    resizable: false
    showMaximize: false
    visible: false

    required property PVUILoginViewModel viewModel
    readonly property PVSettingsViewModel settings: viewModel.settings
    // Enter and Escape press the buttons of the page shown.
    readonly property Item currentPage: stack.currentItem
    defaultButton: currentPage ? currentPage.defaultButton : null  // qmllint disable type
    cancelButton: currentPage ? currentPage.cancelButton : null  // qmllint disable type
    property string failureReason: qsTr("Incorrect login name or password.") + PVUIHelper.forceTr
    property bool completionShown: false
    property bool finished: false
    property bool busy: false

    signal emailEntered(string email)
    signal passwordEntered(string password)
    signal forgotPasswordClicked()
    signal licenseAccepted()
    signal signinButtonClicked()
    signal foldersEntered(string installFolder, string storageFolder, bool finderIntegration)
    signal manualSetupButtonClicked()
    signal startSync()
    signal startPausedSync()
    signal windowClosing()

    // Brings the stack to depth n (1 licence, 2 licence again, 3 e-mail, 4 password).
    function goToPage(n) {
        if (n < 1) n = 1
        if (n > 4) n = 4
        if (n < stack.depth) {
            stack.pop(stack.get(n - 1), StackView.Immediate)
            return
        }
        while (stack.depth < n) {
            var next = stack.depth + 1
            stack.push(next === 3 ? emailPage : next === 4 ? passwordPage : licensePage,
                       {}, StackView.Immediate)
        }
    }
    function loginFailed(reason) {
        busy = false
        failureReason = reason
        stack.push(failurePage, {}, StackView.Immediate)
    }
    function configurationFailed(reason) { loginFailed(reason) }
    function loginCompleted() {
        busy = false
        foldersEntered("", "", true)
    }
    function configurationCompleted() {
        completionShown = true
        var cx = x + width / 2, cy = y + height / 2
        minimumWidth = 0; maximumWidth = 100000; minimumHeight = 0; maximumHeight = 100000
        width = 720; height = 538
        minimumWidth = width; maximumWidth = width; minimumHeight = height; maximumHeight = height
        x = cx - width / 2; y = cy - height / 2
        stack.push(completionPage, {}, StackView.Immediate)
    }
    function finish(run) {
        finished = true
        if (run) startSync(); else startPausedSync()
        close()
    }

    onClosing: {
        windowClosing()
        if (completionShown && !finished) {
            finished = true
            startPausedSync()
        }
    }

    // What the window asks for reaches the controller through the view model.
    onSigninButtonClicked: viewModel.signinButtonClicked()
    onFoldersEntered: (installFolder, storageFolder, finderIntegration) => {
        viewModel.foldersEntered(installFolder, storageFolder, finderIntegration)
    }
    onManualSetupButtonClicked: viewModel.manualSetupButtonClicked()
    onStartSync: viewModel.startSync()
    onStartPausedSync: viewModel.startPausedSync()
    onWindowClosing: viewModel.windowClosing()

    Component.onCompleted: goToPage(viewModel.visiblePage)
    Connections {
        target: window.viewModel
        function onVisiblePageChanged(page) { window.goToPage(page) }
    }
    // The controller's answers, while this wizard is the one in use.
    Connections {
        target: window.viewModel
        enabled: !window.viewModel.manualSetup
        function onLoginFailed(reason) { window.loginFailed(reason) }
        function onConfigurationFailed(reason) { window.configurationFailed(reason) }
        function onLoginCompleted() { window.loginCompleted() }
        function onConfigurationCompleted() { window.configurationCompleted() }
    }

    ComboBox {
        id: language
        objectName: "languageBox"
        z: 2
        anchors { right: parent.right; top: parent.top; rightMargin: 80; topMargin: 14 }
        width: 130; height: 20
        model: window.settings.languages
        displayText: window.settings.selectedLanguageCode.toUpperCase()
        Accessible.name: qsTr("Language") + PVUIHelper.forceTr
        font.pixelSize: 11
        onActivated: function(index) { window.settings.selectedLanguage = index }
        onModelChanged: currentIndex = window.settings.selectedLanguage
        popup.height: Math.min(10, count) * 25
        delegate: ItemDelegate {
            required property string modelData
            required property int index
            text: modelData
            height: 25
            width: language.width
        }
    }

    StackView {
        id: stack
        objectName: "pages"
        anchors { fill: parent; topMargin: Styles.titleBarHeight }
        initialItem: licensePage
        onCurrentItemChanged: {
            if (currentItem && currentItem.pageIsAboutToShow) currentItem.pageIsAboutToShow()  // qmllint disable type
        }
    }

    BusyIndicator {
        anchors.centerIn: parent
        running: window.busy
        visible: running
        z: 3
    }

    Component {
        id: licensePage
        WizardPage {
            objectName: "licensePage"
            title: qsTr("Parvel Foldwise") + PVUIHelper.forceTr
            subtitle: qsTr("Please read and accept the licence agreement.") + PVUIHelper.forceTr
            defaultButton: licenseNext
            CheckBox {
                objectName: "licenseBox"
                text: qsTr("I accept the licence agreement") + PVUIHelper.forceTr
                checked: window.settings.liceseAgree
                onToggled: window.settings.liceseAgree = checked
            }
            LinkButton {
                objectName: "licenseLink"
                text: qsTr("Licence agreement") + PVUIHelper.forceTr
                pixelSize: 12
                onClicked: Qt.openUrlExternally("https://parvel.example/licence")
            }
            PrimaryButton {
                id: licenseNext
                objectName: "licenseNext"
                width: parent.width
                text: qsTr("Next") + PVUIHelper.forceTr
                enabled: window.settings.liceseAgree
                onClicked: { window.licenseAccepted(); window.goToPage(3) }
            }
            SecondaryButton {
                width: parent.width
                text: qsTr("Manual Setup") + PVUIHelper.forceTr
                onClicked: { window.manualSetupButtonClicked(); window.close() }
            }
        }
    }

    Component {
        id: emailPage
        WizardPage {
            id: emailForm
            objectName: "emailPage"
            title: qsTr("Parvel Foldwise") + PVUIHelper.forceTr
            subtitle: qsTr("Sign In to start syncing your files.") + PVUIHelper.forceTr
            function next() {
                if (email.text.length === 0) return
                if (!EmailPattern.isEmailValid(email.text)) { email.error = true; return }
                window.emailEntered(email.text)
                window.goToPage(4)
            }
            function pageIsAboutToShow() { email.forceActiveFocus() }
            defaultButton: emailNext
            TextField {
                id: email
                objectName: "emailField"
                property bool error: false
                width: parent.width
                placeholderText: qsTr("Email Address") + PVUIHelper.forceTr
                Accessible.name: placeholderText
                text: window.settings.email
                onTextEdited: { window.settings.email = text; error = false }
                color: error ? "#d1242f" : "#333333"
            }
            Text {
                objectName: "emailHint"
                width: parent.width
                visible: email.error
                text: EmailPattern.problemText(email.text) + PVUIHelper.forceTr
                color: "#d1242f"
                font.pixelSize: 12
                wrapMode: Text.WordWrap
            }
            PrimaryButton {
                id: emailNext
                objectName: "emailNext"
                width: parent.width
                text: qsTr("Next") + PVUIHelper.forceTr
                onClicked: emailForm.next()
            }
            SecondaryButton {
                width: parent.width
                text: qsTr("Manual Setup") + PVUIHelper.forceTr
                onClicked: { window.manualSetupButtonClicked(); window.close() }
            }
        }
    }

    Component {
        id: passwordPage
        WizardPage {
            id: passwordForm
            objectName: "passwordPage"
            title: qsTr("Parvel Foldwise") + PVUIHelper.forceTr
            subtitle: qsTr("Sign In to start syncing your files.") + PVUIHelper.forceTr
            function signIn() {
                window.busy = true
                window.passwordEntered(password.text)
                window.signinButtonClicked()
            }
            function pageIsAboutToShow() {
                password.forceActiveFocus()
                focusAgain.start()
            }
            Timer { id: focusAgain; interval: 100; onTriggered: password.forceActiveFocus() }
            defaultButton: signInButton
            cancelButton: backButton
            Row {
                width: parent.width
                spacing: 6
                ToolButton {
                    id: backButton
                    objectName: "backButton"
                    text: "\u2190"
                    Accessible.name: qsTr("Back") + PVUIHelper.forceTr
                    onClicked: window.goToPage(3)
                    FocusRing { shown: backButton.visualFocus }
                }
                TextField {
                    id: password
                    objectName: "passwordField"
                    width: parent.width - 90
                    placeholderText: qsTr("Password") + PVUIHelper.forceTr
                    // Qt gives a password field no accessible name: it is read by its
                    // description, which is the placeholder.
                    echoMode: show.checked ? TextInput.Normal : TextInput.Password
                    text: window.settings.password
                    onTextEdited: window.settings.password = text
                }
                ToolButton {
                    id: show
                    objectName: "showPassword"
                    checkable: true
                    text: checked ? "\u25c9" : "\u25ce"
                    Accessible.name: (checked ? qsTr("Hide the password") : qsTr("Show the password")) + PVUIHelper.forceTr
                    FocusRing { shown: show.visualFocus }
                }
            }
            PrimaryButton {
                id: signInButton
                objectName: "signInButton"
                width: parent.width
                text: qsTr("Sign In") + PVUIHelper.forceTr
                enabled: !window.busy
                onClicked: passwordForm.signIn()
            }
            SecondaryButton {
                width: parent.width
                text: qsTr("Manual Setup") + PVUIHelper.forceTr
                onClicked: { window.manualSetupButtonClicked(); window.close() }
            }
        }
    }

    Component {
        id: failurePage
        WizardPage {
            objectName: "failurePage"
            title: qsTr("Couldn't connect") + PVUIHelper.forceTr
            subtitle: window.failureReason
            defaultButton: tryAgain
            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                source: "qrc:/qml/images/logo_error.svg"
                sourceSize.width: 48; sourceSize.height: 48
            }
            PrimaryButton {
                id: tryAgain
                objectName: "tryAgain"
                width: parent.width
                text: qsTr("Try it Again with Sign In") + PVUIHelper.forceTr
                onClicked: window.goToPage(2)
            }
            SecondaryButton {
                width: parent.width
                text: qsTr("Manual Setup") + PVUIHelper.forceTr
                onClicked: { window.manualSetupButtonClicked(); window.close() }
            }
        }
    }

    Component {
        id: completionPage
        Item {
            objectName: "completionPage"
            property T.AbstractButton defaultButton: syncNowButton
            property T.AbstractButton cancelButton: completionCancel
            Row {
                id: steps
                anchors { top: parent.top; horizontalCenter: parent.horizontalCenter; topMargin: 8 }
                spacing: 40
                Repeater {
                    model: [qsTr("Connect"), qsTr("Update"), qsTr("Setup")]
                    Row {
                        id: completedStep
                        required property string modelData
                        spacing: 6
                        Rectangle { width: 14; height: 14; radius: 7; color: Styles.accent }
                        Text { text: completedStep.modelData; font.family: Fonts.medium; color: Styles.accent }
                    }
                }
            }
            ScrollPage {
                objectName: "pageScroller"
                anchors { top: steps.bottom; left: parent.left; right: parent.right; bottom: completionButtons.top
                          leftMargin: 30; rightMargin: 30; topMargin: 8; bottomMargin: 8 }
                margins: 0
                CompletionContent {
                    width: parent.width
                    settings: window.settings
                }
            }
            Row {
                id: completionButtons
                anchors { bottom: parent.bottom; right: parent.right; margins: 24 }
                spacing: 12
                SecondaryButton {
                    id: completionCancel
                    objectName: "cancelButton"
                    width: 120
                    text: qsTr("Cancel") + PVUIHelper.forceTr
                    onClicked: window.finish(false)
                }
                PrimaryButton {
                    id: syncNowButton
                    objectName: "syncNowButton"
                    width: 140
                    text: qsTr("Sync Now") + PVUIHelper.forceTr
                    onClicked: window.finish(true)
                }
            }
        }
    }
}
