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
}
