pragma Singleton
import QtQuick

// The program's Roboto faces, loaded from the resources so that every desktop draws the
// same letters.
QtObject {
    readonly property FontLoader regularLoader: FontLoader { source: "qrc:/qml/fonts/Roboto-Regular.ttf" }
    readonly property FontLoader mediumLoader: FontLoader { source: "qrc:/qml/fonts/Roboto-Medium.ttf" }
    readonly property FontLoader boldLoader: FontLoader { source: "qrc:/qml/fonts/Roboto-Bold.ttf" }

    readonly property string regular: regularLoader.status === FontLoader.Ready ? regularLoader.name : "Roboto"
    readonly property string medium: mediumLoader.status === FontLoader.Ready ? mediumLoader.name : "Roboto"
    readonly property string bold: boldLoader.status === FontLoader.Ready ? boldLoader.name : "Roboto"
}
