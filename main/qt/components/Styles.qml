pragma Singleton
import QtQuick

// Colours and sizes every window shares.
QtObject {
    readonly property color accent: "#14a3a8"
    readonly property color accentDark: "#0b6e74"
    readonly property color accentPressed: "#0e8a8e"
    readonly property color windowTitleColor: "#333333"
    readonly property color textColor: "#666666"
    readonly property color dividerColor: "#e2e6e8"
    readonly property color frameColor: "#cccccc"
    readonly property color disabledColor: "#b9c2c5"
    readonly property color secondaryHover: "#f1f4f5"
    // The frame of the control the keys go to.
    readonly property color focusColor: "#1f5fbf"
    readonly property int titleBarHeight: 50
}
