pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window
import Parvel.Models 1.0

// A frameless window that draws its own title bar: the title on the left and the window
// buttons where the desktop puts them (PVUIHelper.style). The title bar moves the window.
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

    flags: Qt.FramelessWindowHint | Qt.Window
    color: "#ffffff"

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
            spacing: 4
            layoutDirection: onRight ? Qt.RightToLeft : Qt.LeftToRight
            anchors.verticalCenter: parent.verticalCenter
            anchors.right: onRight ? parent.right : undefined
            anchors.left: onRight ? undefined : parent.left
            anchors.rightMargin: margin
            anchors.leftMargin: margin

            Repeater {
                model: [
                    { name: "close", shown: window.showClose },
                    { name: "minimize", shown: window.showMinimize },
                    { name: "maximize", shown: window.showMaximize && window.resizable }
                ]
                delegate: Image {
                    id: windowButton
                    required property var modelData
                    visible: modelData.shown
                    width: buttons.size
                    height: buttons.size
                    sourceSize.width: width
                    sourceSize.height: height
                    source: Utils.windowButton(buttons.style, modelData.name,
                                               area.containsMouse || (buttons.style && buttons.style.buttonsHoverAll && buttons.anyHovered))
                    MouseArea {
                        id: area
                        anchors.fill: parent
                        hoverEnabled: true
                        onContainsMouseChanged: buttons.anyHovered = containsMouse
                        onClicked: {
                            if (windowButton.modelData.name === "close") window.close()
                            else if (windowButton.modelData.name === "minimize") window.showMinimized()
                            else window.visibility === Window.Maximized ? window.showNormal() : window.showMaximized()
                        }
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
