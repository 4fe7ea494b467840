import QtQuick
import QtQuick.Controls.Basic
import Parvel.Models 1.0
import "components"

// The uninstall question: Yes, No and Cancel (the default, also Escape and Enter; Y and N
// answer the others). With files that may exist only on this computer it says how many
// and where (`note`), names them under "Show Details" (`details`, one a line) and offers
// a box to delete them too (`checkText`, its "&" marking the Alt key); the program reads
// `deleteLocalOnly` once a button was pressed.
PVDialog {
    id: root
    objectName: "UninstallDialog"

    property string text: ""
    property string note: ""
    property string details: ""
    property string checkText: ""
    property bool deleteLocalOnly: false
    property bool showDetails: false
    readonly property string trSuffix: typeof PVUIHelper !== "undefined" ? PVUIHelper.forceTr : ""
    // The box's caption without its "&", and the letter after it.
    readonly property string checkCaption: checkText.replace("&", "")
    readonly property string checkKey: {
        const at = checkText.indexOf("&")
        return at >= 0 && at + 1 < checkText.length ? checkText.charAt(at + 1) : ""
    }

    visible: false
    canSubmit: true
    width: 560
    // Shrunk to the screen's work area (a scale factor on a small screen), the content
    // scrolls above the buttons.
    height: body.contentHeight + 130
    customTitle: title
    // Asked by the installer or a terminal: it stays in front of every other window.
    flags: Qt.FramelessWindowHint | Qt.Dialog | Qt.WindowStaysOnTopHint

    primaryButtonText: qsTr("Yes") + trSuffix
    secondaryButtonText: qsTr("No") + trSuffix
    ternaryButtonText: qsTr("Cancel") + trSuffix

    // Yes deletes the sync folder: a stray Enter must not answer it.
    Shortcut { sequences: ["Return", "Enter"]; context: Qt.WindowShortcut; onActivated: root.pressTernary() }
    Shortcut { sequence: "Y"; context: Qt.WindowShortcut; onActivated: root.pressPrimary() }
    Shortcut { sequence: "N"; context: Qt.WindowShortcut; onActivated: root.pressSecondary() }
    Shortcut {
        sequence: "Alt+" + root.checkKey
        enabled: root.checkKey.length > 0 && alsoThese.visible
        context: Qt.WindowShortcut
        onActivated: root.deleteLocalOnly = !root.deleteLocalOnly
    }

    ScrollPage {
        id: body
        objectName: "pageScroller"
        anchors.fill: parent
        margins: 20
        spacing: 10

        Text {
            objectName: "message"
            width: parent.width
            text: root.text
            wrapMode: Text.Wrap
            color: "#666666"
            font.family: Fonts.regular
            font.pixelSize: 15
        }
        Text {
            objectName: "note"
            width: parent.width
            visible: text.length > 0
            text: root.note
            wrapMode: Text.Wrap
            color: "#666666"
            font.family: Fonts.regular
            font.pixelSize: 13
        }
        LinkButton {
            objectName: "detailsToggle"
            visible: root.details.length > 0
            text: (root.showDetails ? qsTr("Hide Details") : qsTr("Show Details...")) + root.trSuffix
            onClicked: root.showDetails = !root.showDetails
        }
        ScrollView {
            objectName: "details"
            width: parent.width
            height: Math.min(detailsText.implicitHeight + 8, 120)
            visible: root.showDetails && root.details.length > 0
            clip: true
            TextArea {
                id: detailsText
                objectName: "detailsText"
                Accessible.name: qsTr("Files only this computer holds") + root.trSuffix
                readOnly: true
                text: root.details
                font.family: Fonts.regular
                font.pixelSize: 12
                color: "#333333"
                background: Rectangle { color: "#f5f5f5"; border.color: Styles.dividerColor }
            }
        }
        CheckBox {
            id: alsoThese
            objectName: "deleteLocalOnly"
            visible: root.checkText.length > 0
            text: root.checkCaption
            checked: root.deleteLocalOnly
            onToggled: root.deleteLocalOnly = checked
            font.family: Fonts.regular
            font.pixelSize: 13
        }
    }
}
