import QtQuick
import QtQuick.Controls.Basic
import Parvel.Models 1.0
import "components"

// Asks for the account's password alone: the server, the user and the sync folder stay
// as they are. The program reads `password` once a button was pressed.
PVDialog {
    id: root
    objectName: "PasswordDialog"

    property string text: ""
    property string password: ""
    property string signInButtonText: ""
    property string laterButtonText: ""
    readonly property string trSuffix: typeof PVUIHelper !== "undefined" ? PVUIHelper.forceTr : ""

    visible: false
    canSubmit: password.length > 0
    width: 540
    // The message above the field and the field above the buttons, whatever the
    // message's length. Shrunk to the screen's work area (a scale factor on a small
    // screen), the message scrolls while the field stays where it is, above the buttons.
    height: body.contentHeight + passwordField.height + 10 + 130
    customTitle: title

    primaryButtonText: signInButtonText.length > 0 ? signInButtonText : qsTr("Sign in") + trSuffix
    secondaryButtonText: laterButtonText.length > 0 ? laterButtonText : qsTr("Later") + trSuffix

    ScrollPage {
        id: body
        objectName: "pageScroller"
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: passwordField.top }
        margins: 20

        Text {
            objectName: "message"
            width: parent.width
            text: root.text
            wrapMode: Text.Wrap
            color: "#666666"
            font.family: Fonts.regular
            font.pixelSize: 15
        }
    }
    TextField {
        id: passwordField
        objectName: "passwordField"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom
                  leftMargin: 20; rightMargin: 20; bottomMargin: 10 }
        echoMode: TextInput.Password
        focus: true
        placeholderText: qsTr("Password") + root.trSuffix
        // Qt gives a password field no accessible name: it is read by its description,
        // which is the placeholder.
        onTextEdited: root.password = text
    }
}
