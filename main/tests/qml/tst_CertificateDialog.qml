import QtQuick
import QtTest

// The certificate dialog: its texts, its edge, and Continue only after the risk is accepted.
TestCase {
    name: "CertificateDialog"
    when: windowShown

    function child(window, name) {
        function search(item) {
            if (item.objectName === name) return item
            var kids = item.children || []
            for (var i = 0; i < kids.length; ++i) {
                var found = search(kids[i])
                if (found) return found
            }
            return null
        }
        return search(window.contentItem)
    }

    SignalSpy { id: primarySpy; signalName: "primaryButtonClicked" }

    function test_continueNeedsTheRiskAccepted() {
        var component = Qt.createComponent("qrc:/qml/CertificateValidationDialog.qml")
        compare(component.status, Component.Ready, component.errorString())
        var dialog = component.createObject(null, { domain: "files.example.org",
                                                    failureReason: "SSL certificate has expired",
                                                    certIssuedTo: "files.example.org" })
        primarySpy.target = dialog
        dialog.show()
        tryCompare(dialog, "visible", true)
        compare(dialog.width, 450)
        // The dialog draws its own edge: over a white window of the program it must not
        // read as part of that window.
        waitForRendering(dialog.contentItem)
        var image = grabImage(dialog.contentItem)
        var middle = Math.floor(dialog.height / 2)
        verify(!Qt.colorEqual(image.pixel(0, middle), "white"), "no left edge")
        verify(!Qt.colorEqual(image.pixel(dialog.width - 1, middle), "white"), "no right edge")
        verify(!Qt.colorEqual(image.pixel(Math.floor(dialog.width / 2), dialog.height - 1), "white"),
               "no bottom edge")
        compare(dialog.customTitle, "Invalid Certificate")
        compare(child(dialog, "headline").text,
                "Identity of 'files.example.org' cannot be verified.\nServer certificate is not trusted.")
        compare(child(dialog, "reason").text, "SSL certificate has expired")
        var primary = child(dialog, "primaryButton")
        compare(primary.text, "Continue")
        compare(child(dialog, "secondaryButton").text, "Cancel")
        compare(primary.enabled, false)
        mouseClick(primary)
        compare(primarySpy.count, 0)
        mouseClick(child(dialog, "riskBox"))
        compare(primary.enabled, true)
        mouseClick(primary)
        compare(primarySpy.count, 1)
        tryCompare(dialog, "visible", false)
        dialog.destroy()
    }

    // A scale factor of 2 on a 1280 x 800 screen leaves the dialog 400 logical pixels at
    // most (the program shrinks it to the work area): its content scrolls above the
    // buttons, and "I understand the risk" can be reached and ticked.
    function test_aShrunkDialogKeepsTheRiskBoxClearOfItsButtons() {
        var component = Qt.createComponent("qrc:/qml/CertificateValidationDialog.qml")
        compare(component.status, Component.Ready, component.errorString())
        var dialog = component.createObject(null, {
            domain: "files.example.org", failureReason: "SSL certificate is not trusted",
            certIssuedTo: "files.example.org", certIssuedBy: "Example CA",
            certValidFrom: "1 January 2026", certValidTo: "1 January 2027",
            changeNote: "The server's certificate changed. Syncing is stopped until you decide.\n"
                        + "Accepted before: issued to files.example.org by Example CA, valid to 1 January 2026." })
        dialog.show()
        tryCompare(dialog, "visible", true)
        verify(dialog.height > 400, "the dialog is taller than a scaled screen: " + dialog.height)
        dialog.height = 400
        tryCompare(dialog, "height", 400)
        waitForRendering(dialog.contentItem)
        var risk = child(dialog, "riskBox")
        var primary = child(dialog, "primaryButton")
        var scroller = child(dialog, "pageScroller")
        verify(scroller !== null, "the content does not scroll")
        scroller.ensureVisible(risk)
        waitForRendering(dialog.contentItem)
        var at = risk.mapToItem(dialog.contentItem, 0, 0)
        var shown = scroller.mapToItem(dialog.contentItem, 0, 0)
        var button = primary.mapToItem(dialog.contentItem, 0, 0)
        verify(at.y >= shown.y - 0.5 && at.y + risk.height <= shown.y + scroller.height + 0.5,
               "the box lies outside the dialog's visible content: " + at.y)
        verify(at.y + risk.height <= button.y, "the box lies under the buttons: " + at.y)
        mouseClick(risk)
        compare(primary.enabled, true)
        dialog.destroy()
    }
}
