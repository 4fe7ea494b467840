pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Parvel.Models 1.0
import "components"

// Who has access to a folder ("sharedFile", a file item), or a file's short link. The
// rows are a copy of the item's sharedWith rows, made at each reload. The controller
// drives the rows (the view model's rowsCleared, rowsReloaded) and the lock (its
// sharingAllowed); the dialog reports what the user asks for through the view model.
PVDialog {
    id: dialog
    objectName: "ShareDialog"

    // Set by the controller when it creates the dialog.
    required property PVShareDialogModel viewModel
    property PVDataModelItem sharedFile: null
    readonly property PVDataModelItem item: sharedFile
    readonly property bool isFolder: item ? item.isDirectory : false
    readonly property string trSuffix: typeof PVUIHelper !== "undefined" ? PVUIHelper.forceTr : ""
    readonly property bool sharingEnabled: !isFolder || viewModel.sharingAllowed
    property bool busy: false
    property bool adding: false
    property bool copied: false
    readonly property string emailText: emailField.text.trim()
    readonly property bool canAdd: {
        if (!item || emailText.length === 0) return false
        var users = item.users
        if (users && !users.contains(emailText)) return false
        for (var i = 0; i < rows.count; ++i) {
            if (rows.get(i).kind === "user" && rows.get(i).email === emailText) return false
        }
        var shared = item.sharedWith
        if (shared) {
            for (var j = 0; j < shared.count; ++j) {
                if (shared.get(j, "email") === emailText) return false
            }
        }
        return true
    }

    function clearModel() {
        if (!isFolder) return
        if (rows.count > 0) rows.clear()
        if (adding) {
            adding = false
            emailField.text = ""
            emailBox.permission = 0
        }
    }
    function reloadRows() {
        var shared = item ? item.sharedWith : null
        if (shared) {
            for (var i = 0; i < shared.count; ++i) {
                rows.append({ kind: "user", name: shared.get(i, "name") || "",
                              email: shared.get(i, "email") || "",
                              avatar: shared.get(i, "avatar") || "",
                              permission: shared.get(i, "permission") })
            }
        }
        if (sharingEnabled) emailField.forceActiveFocus()
    }
    // The name a row shows: its own, the one the suggestions know, the address.
    function displayName(name, email) {
        if (name && name.length > 0) return name
        if (item && item.users && email) {
            var known = item.users.value(email)
            if (known.length > 0) return known
        }
        if (email && email.length > 0) return email
        return qsTr("unknown user") + trSuffix
    }

    title: item ? (item.displayName.length > 0 ? item.displayName : item.filename) : ""
    customTitle: ""
    width: 493
    height: isFolder ? 352 : 219
    canSubmit: isFolder && sharingEnabled && canAdd && !busy
    primaryButtonText: isFolder ? qsTr("Share") + trSuffix : ""
    secondaryButtonText: isFolder ? qsTr("Cancel") + trSuffix : qsTr("Close") + trSuffix
    primaryButtonClickCallback: function() {
        busy = true
        adding = true
        viewModel.emailAdded(item.fileid, item.isOwner, emailText, emailBox.permission)
    }
    secondaryButtonClickCallback: function() { close() }
    onClosing: {
        clearModel()
        viewModel.windowClosing()
    }

    Connections {
        target: dialog.viewModel
        function onRowsCleared() { dialog.clearModel() }
        function onRowsReloaded(running) {
            dialog.reloadRows()
            dialog.busy = running
        }
    }

    Component.onCompleted: {
        if (!item) return
        if (isFolder) {
            clearModel()
            busy = true
            viewModel.loadPermissions(item.fileid, item.isOwner)
        } else {
            rows.setProperty(0, "email", item.shareUrl)
            rows.setProperty(0, "active", item.shareUrl.length > 0)
        }
    }

    ListModel {
        id: rows
        ListElement { kind: "link"; name: ""; email: ""; avatar: ""; permission: 0; active: false }
    }

    // Title: the type icon and the name.
    Row {
        parent: dialog.titleBar
        anchors { left: parent.left; leftMargin: 19; right: parent.right; rightMargin: 19
                  verticalCenter: parent.verticalCenter }
        spacing: 8
        Image {
            source: dialog.item ? dialog.item.fileTypeUrl : ""
            width: 22
            height: 22
            sourceSize.width: 22
            sourceSize.height: 22
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            objectName: "shareTitle"
            width: parent.width - 30
            text: dialog.title
            elide: Text.ElideMiddle
            font.family: Fonts.medium
            font.pixelSize: 15
            color: Styles.windowTitleColor
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    Item {
        anchors.fill: parent

        // The e-mail row of a folder, while the user may share.
        Item {
            id: emailRow
            objectName: "emailRow"
            anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: 19; rightMargin: 19 }
            height: dialog.isFolder ? 40 : 30
            visible: !dialog.isFolder || dialog.sharingEnabled

            Text {
                id: toLabel
                visible: dialog.isFolder
                text: qsTr("To:") + dialog.trSuffix
                anchors.verticalCenter: parent.verticalCenter
                font.family: Fonts.regular
                font.pixelSize: 13
                color: Styles.textColor
            }
            TextField {
                id: emailField
                objectName: "emailField"
                visible: dialog.isFolder
                anchors { left: toLabel.right; leftMargin: 8; right: emailBox.left; rightMargin: 8
                          verticalCenter: parent.verticalCenter }
                placeholderText: qsTr("Email Address") + dialog.trSuffix
                Accessible.name: qsTr("Share with (e-mail address)") + dialog.trSuffix
                color: dialog.canAdd || text.length === 0 ? Styles.textColor : "#d9534f"
                font.pixelSize: 13
                onTextChanged: {
                    if (!activeFocus || !dialog.item || !dialog.item.users) return
                    dialog.item.users.setFilterString(text)
                    suggestions.update()
                }
                onPressed: suggestions.update()
                Keys.forwardTo: suggestions.visible ? [suggestionList] : []
            }
            PermissionBox {
                id: emailBox
                objectName: "emailPermission"
                visible: dialog.isFolder
                withRemove: false
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                onChosen: (value) => { permission = value }
            }
            Text {
                visible: !dialog.isFolder
                text: qsTr("Files can only be shared as a link") + dialog.trSuffix
                anchors.verticalCenter: parent.verticalCenter
                font.family: Fonts.regular
                font.pixelSize: 13
                color: Styles.textColor
            }
        }

        Popup {
            id: suggestions
            objectName: "suggestions"
            x: emailRow.x + emailField.x
            y: emailRow.y + emailRow.height
            width: emailField.width
            height: Math.min(5, suggestionList.count) * 49 + 20
            padding: 10
            function update() {
                var users = dialog.item ? dialog.item.users : null
                if (users && users.rowCount() > 0 && emailField.text.length > 0) {  // qmllint disable type
                    suggestionList.currentIndex = 0
                    open()
                } else {
                    close()
                }
            }
            ListView {
                id: suggestionList
                anchors.fill: parent
                clip: true
                model: dialog.item ? dialog.item.users : null
                highlight: Rectangle { color: "#e3f4f5" }
                Keys.onReturnPressed: pick(currentIndex)
                Keys.onEnterPressed: pick(currentIndex)
                function pick(index) {
                    var entry = itemAtIndex(index)
                    if (entry) emailField.text = entry.address  // qmllint disable type
                    suggestions.close()
                }
                delegate: Item {
                    id: suggestion
                    required property int index
                    required property string first
                    required property string second
                    readonly property string address: first
                    width: suggestionList.width
                    height: 49
                    Column {
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.left: parent.left
                        anchors.leftMargin: 6
                        Text { text: suggestion.second; font.pixelSize: 14; color: Styles.windowTitleColor }
                        Text { text: suggestion.first; font.pixelSize: 12; color: Styles.textColor }
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: suggestionList.pick(suggestion.index)
                    }
                }
            }
        }

        ListView {
            id: rowList
            objectName: "shareRows"
            Accessible.name: qsTr("Shared with") + dialog.trSuffix
            anchors { left: parent.left; right: parent.right; top: emailRow.bottom; bottom: parent.bottom
                      leftMargin: 19; rightMargin: 19; topMargin: 6 }
            clip: true
            model: rows
            spacing: 2
            delegate: Item {
                id: shareRow
                required property int index
                required property string kind
                required property string name
                required property string email
                required property string avatar
                required property int permission
                required property bool active
                width: rowList.width
                height: 40

                // The link row.
                Row {
                    visible: shareRow.kind === "link"
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    Text { text: "🔗"; font.pixelSize: 16; color: Styles.textColor }
                    Text {
                        objectName: "linkText"
                        width: rowList.width - 140
                        elide: Text.ElideMiddle
                        text: shareRow.active ? "<a href=\"" + shareRow.email + "\">" + shareRow.email + "</a>"
                                              : qsTr("No link created yet") + dialog.trSuffix
                        textFormat: shareRow.active ? Text.RichText : Text.PlainText
                        onLinkActivated: (link) => Qt.openUrlExternally(link)
                        font.pixelSize: 13
                        color: Styles.textColor
                    }
                }
                LinkButton {
                    objectName: "copyLink"
                    visible: shareRow.kind === "link" && shareRow.active
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    text: dialog.copied ? "✓ " + qsTr("Copied...") + dialog.trSuffix : qsTr("Copy Link") + dialog.trSuffix
                    color: dialog.copied ? "#3cb371" : Styles.accent
                    font.family: Fonts.regular
                    onClicked: {
                        PVUIHelper.copyToClipboard(shareRow.email)
                        PVUIHelper.notify("", qsTr("The link was copied to the clipboard") + dialog.trSuffix)
                        dialog.copied = true
                        copiedTimer.restart()
                    }
                }

                // A user row.
                Rectangle {
                    id: avatarFrame
                    visible: shareRow.kind === "user"
                    width: 28
                    height: 28
                    radius: 14
                    color: Styles.accent
                    clip: true
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        anchors.centerIn: parent
                        visible: avatarImage.status !== Image.Ready
                        text: (shareRow.email || "?").charAt(0).toUpperCase()
                        color: "#ffffff"
                        font.pixelSize: 13
                    }
                    Image {
                        id: avatarImage
                        anchors.fill: parent
                        source: shareRow.avatar
                        fillMode: Image.PreserveAspectCrop
                        visible: status === Image.Ready
                    }
                }
                Column {
                    visible: shareRow.kind === "user"
                    anchors { left: avatarFrame.right; leftMargin: 10; right: rowBox.left; rightMargin: 8
                              verticalCenter: parent.verticalCenter }
                    Text {
                        objectName: "rowName"
                        width: parent.width
                        elide: Text.ElideRight
                        text: dialog.displayName(shareRow.name, shareRow.email)
                        font.family: Fonts.medium
                        font.pixelSize: 13
                        color: Styles.windowTitleColor
                    }
                    Text {
                        width: parent.width
                        elide: Text.ElideRight
                        text: shareRow.email.length > 0 ? shareRow.email : qsTr("unknown email") + dialog.trSuffix
                        font.pixelSize: 11
                        color: Styles.textColor
                    }
                }
                PermissionBox {
                    id: rowBox
                    objectName: "rowPermission"
                    visible: shareRow.kind === "user"
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    permission: shareRow.permission
                    locked: !dialog.sharingEnabled || dialog.busy
                    onChosen: (value) => {
                        if (value === shareRow.permission) return
                        rows.setProperty(shareRow.index, "permission", value)
                        dialog.busy = true
                        dialog.viewModel.permissionChanged(dialog.item.fileid, dialog.item.isOwner, shareRow.email, value)
                    }
                }
            }
        }

        Image {
            visible: dialog.isFolder && rows.count < 2 && !dialog.busy
            anchors.centerIn: rowList
            source: "qrc:/qml/images/window/background_share.svg"
            width: 120
            height: 80
            sourceSize.width: 120
            sourceSize.height: 80
            opacity: 0.4
        }
        BusyIndicator {
            objectName: "shareSpinner"
            anchors.centerIn: rowList
            running: dialog.busy
            visible: running
        }
        Timer {
            id: copiedTimer
            interval: 5000
            onTriggered: dialog.copied = false
        }
    }
}
