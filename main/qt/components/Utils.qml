pragma Singleton
import QtQuick

// Small helpers for the documents.
QtObject {
    // The picture of a window button ("close", "minimize", "maximize") in the desktop's
    // style folder, hovered or not.
    function windowButton(style, name, hovered) {
        var folder = style ? style.buttonsType : "win/"
        return "qrc:/qml/images/window/" + folder + name + (hovered ? "_hover" : "") + ".svg"
    }

    // The caption a dialog button shows: the given text, else the fallback.
    function caption(text, fallback) {
        return text !== undefined && text !== null && text.length > 0 ? text : fallback
    }
}
