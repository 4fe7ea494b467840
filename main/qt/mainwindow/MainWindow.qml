pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Parvel.Models 1.0
import "components"

// The file browser: one folder of the sync folder at a time ("viewModel"), with
// breadcrumbs, a search field, sortable columns, per-row share and open buttons, drops of
// local files and a busy overlay. Every action is a signal of the window, passed on to
// the controller through the view model's signal of the same name.
CustomWindow {
    id: window
    objectName: "MainWindow"

    signal fileSelected(int index)
    signal fileRightClicked(int index, double x, double y)
    signal fileViewNativeClicked(int index)
    signal fileShareClicked(int index)
    signal fileDownloadClicked(int index)
    signal headerClicked(string fieldId)
    signal breadCrumbClicked(int index)
    signal openSettingsClicked()
    signal windowClosing()

    // Set by the controller when it creates the window.
    property PVUIMainWindowModel viewModel: null
    readonly property string trSuffix: PVUIHelper.forceTr
    property string innerViewState: visibility === Window.Maximized ? "maximized" : ""
    readonly property int busyCount: model ? model.busyCount : 0
    readonly property PVUIMainWindowModel model: viewModel

    onFileSelected: (index) => { if (model) model.fileSelected(index) }
    onFileRightClicked: (index, x, y) => { if (model) model.fileRightClicked(index, x, y) }
    onFileViewNativeClicked: (index) => { if (model) model.fileViewNativeClicked(index) }
    onFileShareClicked: (index) => { if (model) model.fileShareClicked(index) }
    onFileDownloadClicked: (index) => { if (model) model.fileDownloadClicked(index) }
    onHeaderClicked: (fieldId) => { if (model) model.headerClicked(fieldId) }
    onBreadCrumbClicked: (index) => { if (model) model.breadCrumbClicked(index) }
    onOpenSettingsClicked: { if (model) model.openSettingsClicked() }
    onWindowClosing: { if (model) model.windowClosing() }

    title: qsTr("Main Window") + trSuffix
    width: 852
    height: 570
    minimumWidth: 700
    minimumHeight: 300
    visible: true
    showMinimize: true
    onClosing: windowClosing()
    onInnerViewStateChanged: {
        if (innerViewState === "maximized" && visibility !== Window.Maximized) showMaximized()
    }

    // Title bar: name, version, and the status line while not synced.
    Row {
        parent: window.titleBar
        anchors.left: parent.left
        anchors.leftMargin: (PVUIHelper.style && !PVUIHelper.style.buttonsOnTheRight) ? 110 : 19
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Text {
            text: qsTr("Foldwise") + window.trSuffix
            font.family: Fonts.medium
            font.pixelSize: 15
            color: Styles.windowTitleColor
        }
        Text {
            readonly property string version: PVUIHelper.getVersionName()
            readonly property int cut: version.indexOf("Update")
            text: cut >= 0 ? version.substring(0, cut) : version
            font.family: Fonts.regular
            font.pixelSize: 15
            color: Styles.textColor
        }
        Text {
            readonly property string version: PVUIHelper.getVersionName()
            readonly property int cut: version.indexOf("Update")
            visible: cut >= 0
            text: cut >= 0 ? version.substring(cut) : ""
            font.pixelSize: 10
            color: Styles.textColor
            anchors.baseline: parent.children[1].baseline
        }
    }
    Row {
        parent: window.titleBar
        anchors.right: parent.right
        anchors.rightMargin: (PVUIHelper.style && PVUIHelper.style.buttonsOnTheRight) ? 110 : 19
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        visible: window.model !== null && window.model.syncState !== PVUIWidgetModel.Synced
        Text {
            objectName: "syncProgressText"
            text: window.model ? window.model.syncProgressText : ""
            font.family: Fonts.regular
            font.pixelSize: 13
            color: Styles.textColor
        }
        Text {
            text: window.model ? window.model.syncTimeText : ""
            font.family: Fonts.regular
            font.pixelSize: 13
            color: Styles.textColor
        }
    }

    Item {
        id: page
        parent: window.contentArea
        anchors.fill: parent

        // Top panel: breadcrumbs, search, settings.
        Rectangle {
            id: topPanel
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: 42
            color: "#f6f8f9"

            ListView {
                id: crumbs
                objectName: "breadcrumbs"
                Accessible.name: qsTr("Folder path") + window.trSuffix
                anchors { left: parent.left; leftMargin: 12; right: search.left; rightMargin: 12
                          top: parent.top; bottom: parent.bottom }
                orientation: ListView.Horizontal
                clip: true
                interactive: contentWidth > width
                model: window.model ? [""].concat(window.model.displayPath) : [""]  // qmllint disable type
                onCountChanged: positionViewAtEnd()
                onModelChanged: Qt.callLater(positionViewAtEnd)  // qmllint disable type
                delegate: Row {
                    id: crumb
                    required property int index
                    required property var modelData
                    height: crumbs.height
                    Text {
                        visible: crumb.index > 0
                        text: "›"
                        font.pixelSize: 18
                        color: Styles.textColor
                        anchors.verticalCenter: parent.verticalCenter
                        width: 14
                        horizontalAlignment: Text.AlignHCenter
                    }
                    AbstractButton {
                        id: crumbText
                        objectName: "crumb"
                        readonly property bool last: crumb.index === crumbs.count - 1
                        padding: 0
                        hoverEnabled: true
                        // The folder shown is where the crumbs end: a place, not a button.
                        focusPolicy: last ? Qt.NoFocus : Qt.StrongFocus
                        enabled: !last
                        text: crumb.index === 0 ? qsTr("Home") + window.trSuffix : crumb.modelData
                        Accessible.role: last ? Accessible.StaticText : Accessible.Button
                        anchors.verticalCenter: parent.verticalCenter
                        contentItem: Text {
                            text: crumb.index === 0 ? "⌂" : crumb.modelData
                            font.family: crumbText.last ? Fonts.medium : Fonts.regular
                            font.pixelSize: crumb.index === 0 ? 20 : 14
                            color: crumbText.hovered && !crumbText.last ? Styles.accent : Styles.windowTitleColor
                        }
                        background: FocusRing { shown: crumbText.visualFocus }
                        onClicked: window.breadCrumbClicked(crumb.index - 1)
                    }
                }
                // The fading edge while the crumbs overflow.
                Rectangle {
                    visible: crumbs.contentWidth > crumbs.width && crumbs.contentX > 0
                    width: 24
                    anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0.0; color: "#f6f8f9" }
                        GradientStop { position: 1.0; color: "#00f6f8f9" }
                    }
                }
            }

            Item {
                id: search
                property bool open: searchField.text.length > 0 || searchField.activeFocus
                anchors { right: settingsButton.left; rightMargin: 10; verticalCenter: parent.verticalCenter }
                height: 28
                width: open ? 165 + 28 : 28
                Behavior on width { NumberAnimation { duration: 200 } }

                AbstractButton {
                    id: searchIcon
                    objectName: "searchButton"
                    width: 28
                    height: 28
                    padding: 0
                    // The field itself takes the keys; this is the mouse's way there.
                    focusPolicy: Qt.NoFocus
                    text: qsTr("Search") + window.trSuffix
                    contentItem: Text {
                        text: "⌕"
                        font.pixelSize: 20
                        color: Styles.textColor
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    onClicked: searchField.forceActiveFocus()
                }
                TextField {
                    id: searchField
                    objectName: "searchField"
                    anchors { left: parent.left; leftMargin: 28; right: parent.right; top: parent.top; bottom: parent.bottom }
                    // Closed, the field is still where Tab brings the keys (and opens).
                    opacity: search.open ? 1 : 0
                    placeholderText: qsTr("Search") + window.trSuffix
                    Accessible.name: qsTr("Search in this folder") + window.trSuffix
                    font.pixelSize: 13
                    rightPadding: 22
                    onTextChanged: {
                        if (!window.model || text === window.model.filter) return
                        window.model.filesModel.setFilterFixedString(text)
                        window.model.filter = text
                        window.model.resort()
                        window.model.selectedIndex = 0
                    }
                    Keys.onEscapePressed: {
                        text = ""
                        fileList.forceActiveFocus()
                    }
                    AbstractButton {
                        objectName: "clearSearch"
                        visible: searchField.text.length > 0
                        padding: 0
                        focusPolicy: Qt.NoFocus
                        text: qsTr("Clear the search") + window.trSuffix
                        anchors { right: parent.right; rightMargin: 6; verticalCenter: parent.verticalCenter }
                        contentItem: Text {
                            text: "×"
                            font.pixelSize: 16
                            color: Styles.textColor
                        }
                        onClicked: searchField.text = ""
                    }
                }
                Connections {
                    target: window.model
                    function onFilterChanged(value) {
                        if (searchField.text !== value) {
                            window.model.filesModel.setFilterFixedString(value)
                            searchField.text = value
                        }
                    }
                }
            }

            AbstractButton {
                id: settingsButton
                objectName: "settingsButton"
                anchors { right: parent.right; rightMargin: 12; verticalCenter: parent.verticalCenter }
                width: 30
                height: 30
                padding: 0
                focusPolicy: Qt.StrongFocus
                text: qsTr("Preferences") + window.trSuffix
                onClicked: window.openSettingsClicked()
                background: FocusRing { shown: settingsButton.visualFocus; radius: 18 }
                contentItem: Item {
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: Styles.accent
                        clip: true
                        Image {
                            anchors.fill: parent
                            source: PVUIHelper.profile && PVUIHelper.profile.avatar ? PVUIHelper.profile.avatar : ""
                            visible: status === Image.Ready
                            fillMode: Image.PreserveAspectCrop
                        }
                    }
                    Rectangle {
                        width: 9
                        height: 9
                        radius: 4.5
                        border.color: "#ffffff"
                        color: PVUIHelper.internetConnected ? "#3cb371" : "#b9c2c5"
                        anchors { right: parent.right; bottom: parent.bottom }
                    }
                }
            }
        }

        // Column header.
        Rectangle {
            id: header
            anchors { left: parent.left; right: parent.right; top: topPanel.bottom }
            height: 30
            color: "#ffffff"
            readonly property string sortField: window.model ? window.model.sortBy.slice(0, -1) : ""
            readonly property bool ascending: window.model ? window.model.sortBy.slice(-1) === "+" : true
            Row {
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                Repeater {
                    model: [
                        { field: "filename", label: qsTr("Name") + window.trSuffix, width: -1 },
                        { field: "lastSynced", label: qsTr("Modified") + window.trSuffix, width: 150 },
                        { field: "fileSize", label: qsTr("Size") + window.trSuffix, width: 100 },
                        { field: "sharing", label: "", width: 50 },
                        { field: "action", label: qsTr("Action") + window.trSuffix, width: 130 }
                    ]
                    delegate: AbstractButton {
                        id: headerCell
                        required property var modelData
                        readonly property bool sorted: header.sortField === modelData.field
                        objectName: "header-" + modelData.field
                        width: modelData.width > 0 ? modelData.width : header.width - 24 - 150 - 100 - 50 - 130
                        height: header.height
                        padding: 0
                        // Columns without a name sort nothing a person would choose.
                        focusPolicy: modelData.label.length > 0 ? Qt.StrongFocus : Qt.NoFocus
                        enabled: modelData.label.length > 0
                        text: modelData.label
                        Accessible.role: Accessible.ColumnHeader
                        Accessible.name: modelData.label.length > 0
                                         ? modelData.label + (sorted ? (header.ascending ? qsTr(", sorted up") : qsTr(", sorted down")) + window.trSuffix : "")
                                         : qsTr("Sharing") + window.trSuffix
                        contentItem: Text {
                            text: headerCell.modelData.label + (headerCell.sorted ? (header.ascending ? " ▲" : " ▼") : "")
                            font.family: Fonts.medium
                            font.pixelSize: 12
                            color: Styles.textColor
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: FocusRing { shown: headerCell.visualFocus }
                        onClicked: window.headerClicked(modelData.field)
                    }
                }
            }
            Rectangle {
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                height: 1
                color: Styles.dividerColor
            }
        }

        ListView {
            id: fileList
            objectName: "fileList"
            anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom }
            clip: true
            focus: true
            activeFocusOnTab: true
            Accessible.role: Accessible.List
            Accessible.name: qsTr("Files") + window.trSuffix
            model: window.model ? window.model.filesModel : null
            currentIndex: window.model ? window.model.selectedIndex : -1
            onCurrentIndexChanged: if (window.model && window.model.selectedIndex !== currentIndex) window.model.selectedIndex = currentIndex
            highlightMoveDuration: 0
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                    window.fileSelected(currentIndex)
                    event.accepted = true
                } else if (event.key === Qt.Key_Backspace) {
                    window.breadCrumbClicked(Math.max(-1, crumbs.count - 1 - 2))
                    event.accepted = true
                } else if (event.key === Qt.Key_Space || event.key === Qt.Key_Escape) {
                    event.accepted = true
                } else if (event.text.length === 1 && event.text.charCodeAt(0) >= 32
                           && !(event.modifiers & Qt.ControlModifier)) {
                    searchField.forceActiveFocus()
                    searchField.text = searchField.text + event.text
                    event.accepted = true
                }
            }

            DropArea {
                anchors.fill: parent
                z: -1
                onEntered: (drag) => { drag.accepted = window.model && window.model.canDropFiles(-1, drag.urls) }
                onDropped: (drop) => { if (window.model) window.model.filesDropped(-1, drop.urls) }
            }
            MouseArea {
                anchors.fill: parent
                z: -1
                acceptedButtons: Qt.RightButton
                onClicked: (mouse) => window.fileRightClicked(-1, mouse.x + window.x, mouse.y + window.y)
            }

            delegate: Rectangle {
                id: row
                required property int index
                required property string filename
                required property string displayName
                required property url fileTypeUrl
                required property var lastSynced
                required property real syncPercent
                required property string sizeTxt
                required property int syncState
                required property string owner
                required property bool isDirectory
                readonly property bool blocked: syncState === PVDataModelItem.PVSyncStateBlockedForSync
                readonly property bool isUp: filename === ".."
                readonly property bool selected: ListView.isCurrentItem
                readonly property bool active: selected || rowArea.containsMouse

                width: fileList.width
                height: 32
                color: selected ? "#e3f4f5" : rowArea.containsMouse ? "#f3f8f9" : "#ffffff"
                opacity: blocked ? 0.5 : 1.0
                // Read as its name, then what the columns say.
                Accessible.role: Accessible.ListItem
                Accessible.name: (isUp ? qsTr("Up one folder") + window.trSuffix
                                       : (displayName.length > 0 ? displayName : filename))
                                 + (isUp || syncPercent < 1 || sizeTxt.length === 0 ? "" : ", " + sizeTxt)
                Accessible.selected: selected
                Accessible.selectable: true

                MouseArea {
                    id: rowArea
                    anchors.fill: parent
                    hoverEnabled: true
                    acceptedButtons: Qt.LeftButton | Qt.RightButton
                    onClicked: (mouse) => {
                        fileList.currentIndex = row.index
                        fileList.forceActiveFocus()
                        if (mouse.button === Qt.RightButton) {
                            var p = mapToGlobal(mouse.x, mouse.y)
                            window.fileRightClicked(row.index, p.x, p.y)
                        }
                    }
                    onDoubleClicked: (mouse) => {
                        if (mouse.button === Qt.LeftButton) window.fileSelected(row.index)
                    }
                }
                DropArea {
                    anchors.fill: parent
                    onEntered: (drag) => { drag.accepted = window.model && window.model.canDropFiles(row.index, drag.urls) }
                    onDropped: (drop) => { if (window.model) window.model.filesDropped(row.index, drop.urls) }
                }

                Row {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 12
                    Item {
                        width: row.width - 24 - 150 - 100 - 50 - 130
                        height: row.height
                        Image {
                            id: typeIcon
                            source: row.fileTypeUrl
                            width: 20
                            height: 20
                            sourceSize.width: 20
                            sourceSize.height: 20
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            anchors { left: typeIcon.right; leftMargin: 8; right: parent.right; verticalCenter: parent.verticalCenter }
                            text: row.displayName.length > 0 ? row.displayName : row.filename
                            elide: Text.ElideMiddle
                            font.family: Fonts.regular
                            font.pixelSize: 13
                            color: Styles.windowTitleColor
                        }
                    }
                    Item {
                        width: 150
                        height: row.height
                        Text {
                            visible: row.syncPercent >= 1
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.lastSynced && !isNaN(row.lastSynced.getTime())
                                  ? Qt.formatDateTime(row.lastSynced, qsTr("dd.MM.yyyy hh:mm:ss") + window.trSuffix) : "—"
                            font.pixelSize: 12
                            color: Styles.textColor
                        }
                        Rectangle {
                            visible: row.syncPercent < 1
                            anchors.verticalCenter: parent.verticalCenter
                            width: 120
                            height: 3
                            color: Styles.dividerColor
                            Rectangle {
                                width: parent.width * Math.max(0, row.syncPercent)
                                height: parent.height
                                color: Styles.accent
                            }
                        }
                    }
                    Item {
                        width: 100
                        height: row.height
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.syncPercent >= 1 && row.sizeTxt.length > 0 ? row.sizeTxt : "—"
                            font.pixelSize: 12
                            color: Styles.textColor
                        }
                    }
                    Item {
                        width: 50
                        height: row.height
                        AbstractButton {
                            id: shareButton
                            objectName: "shareButton"
                            visible: row.active && !row.blocked && !row.isUp
                                     && (!row.isDirectory || row.owner.length > 0)
                            anchors.centerIn: parent
                            width: 28
                            height: 22
                            padding: 0
                            hoverEnabled: true
                            focusPolicy: Qt.StrongFocus
                            text: qsTr("Share %1").arg(row.displayName.length > 0 ? row.displayName : row.filename) + window.trSuffix
                            background: Rectangle {
                                radius: 3
                                color: shareButton.hovered ? Styles.accentDark : Styles.accent
                                FocusRing { shown: shareButton.visualFocus }
                            }
                            contentItem: Text {
                                text: "⇪"
                                color: "#ffffff"
                                font.pixelSize: 13
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                            onClicked: window.fileShareClicked(row.index)
                        }
                    }
                    Item {
                        width: 130
                        height: row.height
                        AbstractButton {
                            id: openButton
                            objectName: "openButton"
                            visible: row.active && !row.blocked && !row.isUp
                            anchors.verticalCenter: parent.verticalCenter
                            width: implicitContentWidth + 16
                            height: 22
                            padding: 0
                            hoverEnabled: true
                            focusPolicy: Qt.StrongFocus
                            text: qsTr("Open in %1").arg(PVUIHelper.getFileManagerName()) + window.trSuffix
                            background: Rectangle {
                                radius: 3
                                border.color: Styles.frameColor
                                color: openButton.hovered ? Styles.secondaryHover : "#ffffff"
                                FocusRing { shown: openButton.visualFocus }
                            }
                            contentItem: Text {
                                text: openButton.text
                                font.pixelSize: 12
                                color: Styles.windowTitleColor
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                            onClicked: window.fileViewNativeClicked(row.index)
                        }
                    }
                }
            }
        }

        Timer {
            interval: 100
            running: true
            onTriggered: fileList.forceActiveFocus()
        }

        // The busy overlay: blocks the mouse while copies run.
        Rectangle {
            objectName: "busyOverlay"
            anchors.fill: parent
            visible: window.busyCount > 0
            color: "#80ffffff"
            MouseArea {
                anchors.fill: parent
                hoverEnabled: true
                acceptedButtons: Qt.AllButtons
                onWheel: (wheel) => { wheel.accepted = true }
            }
            BusyIndicator {
                anchors.centerIn: parent
                running: parent.visible
            }
        }
    }
}
