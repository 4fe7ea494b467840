pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import QtQuick.Window
import Parvel.Models 1.0

// A frameless window that draws its own title bar: the title on the left and the window
// buttons where the desktop puts them (PVUIHelper.style). The title bar moves the window.
//
// Keys: everything the document declares lies in one focus scope that has the window's
// focus, so the keys a control leaves alone reach the window: Enter presses
// `defaultButton` and Escape `cancelButton`, each only while it is shown and enabled
// (without one Escape closes the window where `closeOnEscape` says so).
// Tab goes through the controls in their order on the screen.
Window {
    id: window

    property bool useCustomTitle: false
    property string customTitle: title
    property bool resizable: true
    property bool showMinimize: true
    property bool showMaximize: true
    property bool showClose: true
    property string backgroundImage: ""
    // Where documents put their content (below the title bar).
    property alias contentArea: contentArea
    property alias titleBar: titleBar
    // The item that holds everything the window shows (the document's items too).
    property alias frame: keyScope
    // What Enter and Escape press where the focused control does not take the key.
    property T.AbstractButton defaultButton: null
    property T.AbstractButton cancelButton: null
    // Escape closes the window when no cancel button takes it (a pop-up, a settings window).
    property bool closeOnEscape: false
    default property alias content: keyScope.data

    // Presses `button` when it is shown and enabled; whether it did.
    function pressButton(button) {
        if (!button || !button.visible || !button.enabled) return false
        button.clicked()
        return true
    }

    flags: Qt.FramelessWindowHint | Qt.Window
    color: "#ffffff"

    FocusScope {
        id: keyScope
        anchors.fill: parent
        focus: true
        Keys.onReturnPressed: (event) => { event.accepted = window.pressButton(window.defaultButton) }
        Keys.onEnterPressed: (event) => { event.accepted = window.pressButton(window.defaultButton) }
        Keys.onEscapePressed: (event) => {
            event.accepted = window.pressButton(window.cancelButton)
            if (!event.accepted && window.closeOnEscape) {
                window.close()
                event.accepted = true
            }
        }

        Image {
            anchors.fill: parent
            source: window.backgroundImage
            visible: source != ""
            sourceSize.width: width
            sourceSize.height: height
        }

        Item {
            id: titleBar
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: Styles.titleBarHeight

            MouseArea {
                anchors.fill: parent
                onPressed: window.startSystemMove()
            }

            Text {
                id: titleLabel
                visible: window.useCustomTitle
                text: window.customTitle
                anchors.left: parent.left
                anchors.leftMargin: 19
                anchors.verticalCenter: parent.verticalCenter
                font.family: Fonts.medium
                font.pixelSize: 15
                color: Styles.windowTitleColor
            }

            Row {
                id: buttons
                readonly property var style: typeof PVUIHelper !== "undefined" ? PVUIHelper.style : null
                readonly property bool onRight: style ? style.buttonsOnTheRight : true
                readonly property int size: style ? style.buttonsSize : 22
                readonly property int margin: style ? style.buttonsMargin : 18
                property bool anyHovered: false
                readonly property string trSuffix: typeof PVUIHelper !== "undefined" ? PVUIHelper.forceTr : ""
                spacing: 4
                layoutDirection: onRight ? Qt.RightToLeft : Qt.LeftToRight
                anchors.verticalCenter: parent.verticalCenter
                anchors.right: onRight ? parent.right : undefined
                anchors.left: onRight ? undefined : parent.left
                anchors.rightMargin: margin
                anchors.leftMargin: margin

                Repeater {
                    model: [
                        { name: "close", shown: window.showClose, label: qsTr("Close") },
                        { name: "minimize", shown: window.showMinimize, label: qsTr("Minimize") },
                        { name: "maximize", shown: window.showMaximize && window.resizable, label: qsTr("Maximize") }
                    ]
                    delegate: AbstractButton {
                        id: windowButton
                        required property var modelData
                        objectName: modelData.name + "WindowButton"
                        visible: modelData.shown
                        width: buttons.size
                        height: buttons.size
                        padding: 0
                        hoverEnabled: true
                        // The title bar's buttons are the window manager's in other windows:
                        // the mouse's, never in the way of Tab.
                        focusPolicy: Qt.NoFocus
                        text: modelData.label + buttons.trSuffix
                        onHoveredChanged: buttons.anyHovered = hovered
                        contentItem: Image {
                            sourceSize.width: windowButton.width
                            sourceSize.height: windowButton.height
                            source: Utils.windowButton(buttons.style, windowButton.modelData.name,
                                                       windowButton.hovered || (buttons.style && buttons.style.buttonsHoverAll && buttons.anyHovered))
                        }
                        onClicked: {
                            if (modelData.name === "close") window.close()
                            else if (modelData.name === "minimize") window.showMinimized()
                            else window.visibility === Window.Maximized ? window.showNormal() : window.showMaximized()
                        }
                    }
                }
            }
        }

        Item {
            id: contentArea
            anchors { left: parent.left; right: parent.right; top: titleBar.bottom; bottom: parent.bottom }
        }
    }
}
