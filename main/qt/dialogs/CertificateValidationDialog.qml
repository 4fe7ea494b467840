pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Parvel.Models 1.0
import "components"

// Shows a server certificate the system does not trust; Continue needs the risk accepted.
PVDialog {
    id: root

    property string domain: ""
    property string failureReason: ""
    property string certIssuedTo: ""
    property string certIssuedBy: ""
    property string certValidFrom: ""
    property string certValidTo: ""
    // Set when the server presents a certificate other than the one the user accepted
    // for it before: what that one was.
    property string changeNote: ""
    readonly property string trSuffix: typeof PVUIHelper !== "undefined" ? PVUIHelper.forceTr : ""

    visible: false
    width: 450
    // Shrunk to the screen's work area (a scale factor on a small screen), the content
    // scrolls above the buttons.
    height: body.contentHeight + 130
    customTitle: qsTr("Invalid Certificate") + trSuffix
    title: customTitle
    primaryButtonText: qsTr("Continue") + trSuffix
    canSubmit: riskBox.checked

    ScrollPage {
        id: body
        objectName: "pageScroller"
        anchors.fill: parent
        margins: 20
        spacing: 12

        Text {
            objectName: "headline"
            width: parent.width
            text: qsTr("Identity of '%1' cannot be verified.\nServer certificate is not trusted.").arg(root.domain) + root.trSuffix
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: "#666666"
            font.family: Fonts.bold
            font.bold: true
            font.pixelSize: 15
        }

        Text {
            objectName: "changeNote"
            visible: root.changeNote.length > 0
            width: parent.width
            text: root.changeNote
            wrapMode: Text.Wrap
            color: "#d1242f"
            font.family: Fonts.regular
            font.pixelSize: 14
        }

        Row {
            width: parent.width
            spacing: 6
            Text {
                id: reasonTitle
                text: qsTr("Reason:") + root.trSuffix
                color: "#666666"
                font.family: Fonts.bold
                font.bold: true
                font.pixelSize: 14
            }
            Text {
                objectName: "reason"
                width: parent.width - reasonTitle.width - 6
                text: root.failureReason
                textFormat: Text.RichText
                wrapMode: Text.Wrap
                color: "#666666"
                font.family: Fonts.regular
                font.pixelSize: 14
            }
        }

        Rectangle {
            width: parent.width
            height: info.height + 24
            color: "transparent"
            border.color: "#cccccc"
            border.width: 1

            Column {
                id: info
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
                spacing: 6

                Text {
                    text: qsTr("Certificate information") + root.trSuffix
                    color: "#666666"
                    font.family: Fonts.bold
                    font.bold: true
                    font.pixelSize: 14
                }
                Repeater {
                    model: [
                        { title: qsTr("Issued to:") + root.trSuffix, value: root.certIssuedTo },
                        { title: qsTr("Issued by:") + root.trSuffix, value: root.certIssuedBy },
                        { title: qsTr("Valid from:") + root.trSuffix, value: root.certValidFrom },
                        { title: qsTr("Valid to:") + root.trSuffix, value: root.certValidTo }
                    ]
                    delegate: Item {
                        id: infoRow
                        required property var modelData
                        width: info.width
                        height: Math.max(rowTitle.implicitHeight, rowValue.implicitHeight)
                        Text {
                            id: rowTitle
                            x: 35 - 12
                            text: infoRow.modelData.title
                            color: "#666666"
                            font.family: Fonts.regular
                            font.pixelSize: 13
                        }
                        Text {
                            id: rowValue
                            x: 135 - 12
                            width: parent.width - x
                            text: infoRow.modelData.value
                            wrapMode: Text.WrapAnywhere
                            color: "#666666"
                            font.family: Fonts.regular
                            font.pixelSize: 13
                        }
                    }
                }
            }
        }

        CheckBox {
            id: riskBox
            objectName: "riskBox"
            height: 50
            anchors.horizontalCenter: parent.horizontalCenter
            text: qsTr("I understand the risk, sign me in") + root.trSuffix
            font.family: Fonts.regular
            font.pixelSize: 15
        }
    }
}
