import QtQuick
import QtQuick.Window
import Parvel.Models 1.0

// The shared modal dialog: a fixed-size frameless window with up to three buttons at the
// bottom right (primary, secondary, third, laid out from right to left). A button shows
// only while its caption is not empty. Pressing one calls its callback when set, else
// emits its signal and closes the window. Enter presses the primary button while it is
// enabled; Escape acts as the third button when that is shown, otherwise as the
// secondary one (even when hidden). The keys reach the buttons with Tab, each showing its
// focus ring. A dialog the program runs (its "runner") hears of the buttons through it.
CustomWindow {
    id: dialog

    property PVUIDialog runner: null

    property string primaryButtonText: qsTr("OK") + (typeof PVUIHelper !== "undefined" ? PVUIHelper.forceTr : "")
    property string secondaryButtonText: qsTr("Cancel") + (typeof PVUIHelper !== "undefined" ? PVUIHelper.forceTr : "")
    property string ternaryButtonText: ""
    default property alias content: contentHolder.data
    property bool canSubmit: false
    property var primaryButtonClickCallback: null
    property var secondaryButtonClickCallback: null
    property var ternaryButtonClickCallback: null
    property alias buttonRow: buttonRow

    signal primaryButtonClicked()
    signal secondaryButtonClicked()
    signal ternaryButtonClicked()

    onPrimaryButtonClicked: { if (runner) runner.onPrimaryButtonClicked() }
    onSecondaryButtonClicked: { if (runner) runner.onSecondaryButtonClicked() }
    onTernaryButtonClicked: { if (runner) runner.onTernaryButtonClicked() }

    width: 350
    height: 200
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    resizable: false
    showMinimize: false
    showMaximize: false
    showClose: false
    useCustomTitle: true
    backgroundImage: "qrc:/qml/images/window/background_share.svg"
    modality: Qt.ApplicationModal
    flags: Qt.FramelessWindowHint | Qt.Dialog
    defaultButton: primaryButton

    function pressPrimary() {
        if (primaryButtonClickCallback) { primaryButtonClickCallback(); return }  // qmllint disable type
        primaryButtonClicked()
        close()
    }
    function pressSecondary() {
        if (secondaryButtonClickCallback) { secondaryButtonClickCallback(); return }  // qmllint disable type
        secondaryButtonClicked()
        close()
    }
    function pressTernary() {
        if (ternaryButtonClickCallback) { ternaryButtonClickCallback(); return }  // qmllint disable type
        ternaryButtonClicked()
        close()
    }

    Item {
        id: contentHolder
        parent: dialog.contentArea
        anchors { left: parent.left; right: parent.right; top: parent.top; bottom: parent.bottom; bottomMargin: 61 }
    }

    Shortcut {
        sequence: "Escape"
        context: Qt.WindowShortcut
        onActivated: ternaryButton.visible ? dialog.pressTernary() : dialog.pressSecondary()
    }

    // The dialog's own frame: frameless and white, over a white window of the program it
    // would read as part of that window.
    Rectangle {
        objectName: "dialogFrame"
        parent: dialog.frame
        anchors.fill: parent
        z: 100
        color: "transparent"
        border.width: 1
        border.color: Styles.frameColor
    }

    Rectangle {
        id: divider
        parent: dialog.frame
        height: 1
        color: Styles.dividerColor
        anchors { left: parent.left; right: parent.right; bottom: buttonRow.top; bottomMargin: 10 }
    }

    Row {
        id: buttonRow
        parent: dialog.frame
        height: 40
        spacing: 6
        layoutDirection: Qt.RightToLeft
        anchors { right: parent.right; bottom: parent.bottom; rightMargin: 10; bottomMargin: 10 }

        PrimaryButton {
            id: primaryButton
            objectName: "primaryButton"
            // 130 pixels, wider only when a caption would not fit.
            width: Math.max(130, implicitContentWidth + leftPadding + rightPadding + 16)
            text: dialog.primaryButtonText
            visible: text.length > 0
            enabled: visible && dialog.canSubmit
            onClicked: dialog.pressPrimary()
        }
        Rectangle {
            width: 1
            height: 40
            color: Styles.dividerColor
            visible: primaryButton.visible && (secondaryButton.visible || ternaryButton.visible)
        }
        SecondaryButton {
            id: secondaryButton
            objectName: "secondaryButton"
            width: Math.max(130, implicitContentWidth + leftPadding + rightPadding + 16)
            text: dialog.secondaryButtonText
            visible: text.length > 0
            enabled: visible
            onClicked: dialog.pressSecondary()
        }
        SecondaryButton {
            id: ternaryButton
            objectName: "ternaryButton"
            width: Math.max(130, implicitContentWidth + leftPadding + rightPadding + 16)
            text: dialog.ternaryButtonText
            visible: text.length > 0
            enabled: visible
            onClicked: dialog.pressTernary()
        }
    }
}
