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
    height: body.height + 140
    customTitle: title

    primaryButtonText: signInButtonText.length > 0 ? signInButtonText : qsTr("Sign in") + trSuffix
    secondaryButtonText: laterButtonText.length > 0 ? laterButtonText : qsTr("Later") + trSuffix

    Column {
        id: body
        anchors { left: parent.left; right: parent.right; top: parent.top }
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.topMargin: 10
        spacing: 12

        Text {
            objectName: "message"
            width: parent.width
            text: root.text
            wrapMode: Text.Wrap
            color: "#666666"
            font.family: Fonts.regular
            font.pixelSize: 15
        }
        TextField {
            id: passwordField
            objectName: "passwordField"
            width: parent.width
            echoMode: TextInput.Password
            focus: true
            placeholderText: qsTr("Password") + root.trSuffix
            onTextEdited: root.password = text
            onAccepted: if (root.password.length > 0) root.pressPrimary()
        }
    }
}
