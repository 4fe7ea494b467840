import QtQuick
import Parvel.Models 1.0
import "components"

// The general message dialog with one to three buttons.
PVDialog {
    id: root

    property int dialogType: PVUIDialog.OkDialog
    property int iconType: PVUIDialog.NoIcon
    property string text: ""
    property string yesButtonText: ""
    property string noButtonText: ""
    property string cancelButtonText: ""
    readonly property string trSuffix: typeof PVUIHelper !== "undefined" ? PVUIHelper.forceTr : ""

    signal yes()
    signal no()
    signal cancel()

    function open() { show() }

    visible: false
    canSubmit: true
    width: 540
    height: body.height + 140
    customTitle: title

    primaryButtonText: yesButtonText.length > 0 ? yesButtonText
                       : (dialogType === PVUIDialog.OkDialog ? qsTr("OK") : qsTr("Yes")) + trSuffix
    secondaryButtonText: noButtonText.length > 0 ? noButtonText
                         : (dialogType === PVUIDialog.OkDialog ? "" : qsTr("No") + trSuffix)
    ternaryButtonText: cancelButtonText.length > 0 ? cancelButtonText
                       : (dialogType === PVUIDialog.YesNoCancelDialog ? qsTr("Cancel") + trSuffix : "")

    onPrimaryButtonClicked: yes()
    onSecondaryButtonClicked: no()
    onTernaryButtonClicked: cancel()

    Item {
        id: body
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: Math.max(message.implicitHeight, icon.visible ? icon.height : 0) + 40

        Image {
            id: icon
            objectName: "errorIcon"
            visible: root.iconType !== PVUIDialog.NoIcon
            source: root.iconType === PVUIDialog.ErrorIcon ? "qrc:/qml/images/logo_error.svg" : ""
            width: 40
            height: 40
            sourceSize.width: 40
            sourceSize.height: 40
            anchors.left: parent.left
            anchors.leftMargin: 40
            anchors.verticalCenter: parent.verticalCenter
        }

        Text {
            id: message
            objectName: "message"
            text: root.text
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: "#666666"
            font.family: Fonts.regular
            font.pixelSize: 15
            anchors.left: icon.visible ? icon.right : parent.left
            anchors.leftMargin: icon.visible ? 10 : 20
            anchors.right: parent.right
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            anchors.verticalCenterOffset: 5
        }
    }
}
