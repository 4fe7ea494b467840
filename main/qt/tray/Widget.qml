pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import QtQml.Models
import Parvel.Models 1.0
import "components"

// The tray widget: sync state, progress and times, quota, pause and resume, search, the
// recently changed files with their actions, the settings menu and two footer buttons.
// Reads "viewModel" and "PVUIHelper"; talks back through its signals (passed on to the
// view model's signals of the same names) and the menu model's onTriggered.
CustomWindow {
    id: root

    required property PVUIWidgetModel viewModel

    property real menuCloseTime: 0
    // The progress below which nothing is measured yet, in the float the model holds.
    readonly property real minProgress: Math.fround(0.005)
    property bool searchPanelVisible: false
    readonly property int syncState: viewModel.syncState
    readonly property var profile: typeof PVUIHelper !== "undefined" && PVUIHelper.profile ? PVUIHelper.profile : null
    readonly property bool signedIn: profile ? profile.isSignedIn : false
    readonly property string trSuffix: typeof PVUIHelper !== "undefined" ? PVUIHelper.forceTr : ""
    // Room for the window's own minimise and close buttons when they sit on the right.
    readonly property var windowStyle: typeof PVUIHelper !== "undefined" && PVUIHelper.style ? PVUIHelper.style : null
    readonly property int windowButtonsWidth: viewModel.standalone && (!windowStyle || windowStyle.buttonsOnTheRight)
        ? 2 * (windowStyle ? windowStyle.buttonsSize : 22) + 4 + (windowStyle ? windowStyle.buttonsMargin : 18) : 0

    signal fileSelected(int index)
    signal fileShared(int index)
    signal fileRevealFinder(int index)
    signal folderRevealFinder(int index)
    signal folderShared(int index)
    signal openSyncFolderClicked()
    signal openFoldwiseClicked()
    signal toggleSyncStateClicked()
    signal searchChanged(string search)
    signal loadMoreRequested(int page, string search)
    signal windowClosing()

    onFileSelected: (index) => viewModel.fileSelected(index)
    onFileShared: (index) => viewModel.fileShared(index)
    onFileRevealFinder: (index) => viewModel.fileRevealFinder(index)
    onFolderRevealFinder: (index) => viewModel.folderRevealFinder(index)
    onFolderShared: (index) => viewModel.folderShared(index)
    onOpenSyncFolderClicked: viewModel.openSyncFolderClicked()
    onOpenFoldwiseClicked: viewModel.openFoldwiseClicked()
    onToggleSyncStateClicked: viewModel.toggleSyncStateClicked()
    onSearchChanged: (search) => viewModel.searchChanged(search)
    onLoadMoreRequested: (page, search) => viewModel.loadMoreRequested(page, search)
    onWindowClosing: viewModel.windowClosing()

    objectName: "Widget"
    title: qsTr("Widget") + trSuffix
    width: 372
    height: 550
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    resizable: false
    // Without a notification area the widget is the program's window: a task-bar entry,
    // minimise and close, and it stays open when another window takes the focus.
    showMinimize: viewModel.standalone
    showMaximize: false
    showClose: viewModel.standalone
    backgroundImage: "qrc:/qml/images/window/background_widget.svg"
    // Enter opens the program's window; Escape closes the pop-up (not the widget that is
    // the program's window: nothing would bring it back).
    defaultButton: openButton
    closeOnEscape: !viewModel.standalone
    flags: (viewModel.standalone ? Qt.Window | Qt.FramelessWindowHint
                                 : Qt.Tool | Qt.FramelessWindowHint | Qt.NoDropShadowWindowHint)
           | (viewModel.widgetPinned ? Qt.WindowStaysOnTopHint : 0)

    // "1.2 GB of 5 GB used", "1.2 GB used" without a known total.
    function quotaStatusText(used, available) {
        var usedText = "<b>" + PVUIHelper.numToCapacityString(used) + "</b>"
        if (available > 0)
            return qsTr("%1 of %2 used").arg(usedText).arg(PVUIHelper.numToCapacityString(available)) + trSuffix
        if (available < 0)
            return qsTr("%1 of %2 used").arg(usedText).arg("\u221E") + trSuffix
        return qsTr("%1 used").arg(usedText) + trSuffix
    }

    function closeRowMenus() {
        for (var i = 0; i < recentList.contentItem.children.length; ++i) {
            var child = recentList.contentItem.children[i]
            if (child && child.closeMenus) child.closeMenus()
        }
    }

    onActiveChanged: {
        if (active) return
        settingsMenu.close()
        if (!viewModel.widgetPinned && !viewModel.standalone) close()
    }
    onVisibleChanged: {
        if (visible) {
            if (searchField.text.length > 0) searchChanged(searchField.text)
        } else {
            windowClosing()
        }
    }

    // --- Title bar buttons ---------------------------------------------------------------
    Row {
        parent: root.titleBar
        anchors { right: parent.right; rightMargin: 14 + root.windowButtonsWidth; verticalCenter: parent.verticalCenter }
        spacing: 10

        IconButton {
            objectName: "folderButton"
            text: qsTr("Open the sync folder") + root.trSuffix
            source: "qrc:/qml/images/storage_beforehover.svg"
            hoverSource: "qrc:/qml/images/storage.svg"
            onClicked: root.openSyncFolderClicked()
        }
        IconButton {
            objectName: "searchButton"
            text: qsTr("Search") + root.trSuffix
            source: "qrc:/qml/images/search.svg"
            hoverSource: "qrc:/qml/images/search_opened.svg"
            checkable: true
            checked: root.searchPanelVisible
            Accessible.role: Accessible.CheckBox
            onClicked: {
                if (Date.now() - root.menuCloseTime <= 100) return
                root.searchPanelVisible = !root.searchPanelVisible
                if (root.searchPanelVisible) searchField.forceActiveFocus()
            }
        }
        IconButton {
            id: settingsButton
            objectName: "settingsButton"
            text: qsTr("Settings") + root.trSuffix
            enabled: root.viewModel.settingsMenuModel.count > 0  // qmllint disable type
            source: "qrc:/qml/images/settings.svg"
            hoverSource: "qrc:/qml/images/settings_hover.svg"
            Accessible.role: Accessible.ButtonMenu
            onClicked: {
                if (Date.now() - root.menuCloseTime <= 100) return
                settingsMenu.popup(settingsButton, settingsButton.width + 14 - 200, settingsButton.height + 14)
            }
        }
    }

    TrayMenu {
        id: settingsMenu
        objectName: "settingsMenu"
        property int chosen: -1
        onClosed: root.menuCloseTime = Date.now()
        Instantiator {
            model: root.viewModel.settingsMenuModel
            delegate: TrayMenuItem {
                id: menuEntry
                required property int index
                required property var model
                property int row: index
                text: model.text
                enabled: model.enabled
                onTriggered: {
                    settingsMenu.chosen = menuEntry.row
                    Qt.callLater(function() {  // qmllint disable type
                        settingsMenu.close()
                        root.viewModel.settingsMenuModel.onTriggered(settingsMenu.chosen)
                    })
                }
            }
            onObjectAdded: function(index, object) { settingsMenu.insertItem(index, object) }
            onObjectRemoved: function(index, object) { settingsMenu.removeItem(object) }
        }
    }

    Item {
        id: body
        parent: root.contentArea
        anchors.fill: parent

        // --- Header ----------------------------------------------------------------------------
        Item {
            id: header
            anchors { left: parent.left; right: parent.right; top: parent.top; topMargin: 4 }
            height: 60 + (root.searchPanelVisible ? searchPanel.height + 10 : 0)
                    + (notice.visible ? notice.height + 24 : 0)

            TrayProgressBar {
                id: progressBar
                objectName: "progressBar"
                anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: 20; rightMargin: 20 }
                value: root.viewModel.syncProgress
                visible: root.viewModel.syncProgress >= root.minProgress
            }
            AnimatedImage {
                objectName: "preload"
                anchors { left: progressBar.left; right: progressBar.right; leftMargin: 5; rightMargin: 5
                          verticalCenter: progressBar.verticalCenter }
                height: 5
                fillMode: Image.Stretch
                source: "qrc:/qml/images/preload.gif"
                visible: (root.syncState === PVUIWidgetModel.Syncing && root.viewModel.syncProgress < root.minProgress)
                         || root.syncState === PVUIWidgetModel.Starting || root.syncState === PVUIWidgetModel.Pausing
                playing: visible
            }

            Column {
                anchors { left: parent.left; leftMargin: 20; top: progressBar.bottom; topMargin: 10
                          right: pauseButton.visible ? pauseButton.left : parent.right
                          rightMargin: pauseButton.visible ? 10 : 20 }
                spacing: 2
                // The state is read out as one line, status and time together.
                Accessible.role: Accessible.StaticText
                Accessible.name: root.viewModel.syncProgressText + ". " + root.viewModel.syncTimeText
                Text {
                    objectName: "progressText"
                    width: parent.width
                    text: root.viewModel.syncProgressText
                    elide: Text.ElideRight
                    font.family: Fonts.medium
                    font.pixelSize: 18
                    color: Styles.windowTitleColor
                }
                Text {
                    objectName: "timeText"
                    width: parent.width
                    text: root.viewModel.syncTimeText
                    elide: Text.ElideRight
                    font.family: Fonts.regular
                    font.pixelSize: 12
                    color: Styles.textColor
                }
            }

            Item {
                id: quota
                objectName: "quota"
                visible: root.syncState === PVUIWidgetModel.Synced
                anchors { left: parent.left; right: parent.right; leftMargin: 20; rightMargin: 20; top: progressBar.bottom; topMargin: 56 }
                height: 14
                readonly property var q: root.profile ? root.profile.quota : null
                readonly property real used: q ? q.used : 0
                readonly property real available: q ? q.available : 0
                TrayProgressBar {
                    anchors { left: parent.left; verticalCenter: parent.verticalCenter; right: quotaText.left; rightMargin: 10 }
                    value: quota.available > 0 ? quota.used / quota.available : 0
                }
                Text {
                    id: quotaText
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    textFormat: Text.RichText
                    text: root.quotaStatusText(quota.used, quota.available)
                    font.family: Fonts.regular
                    font.pixelSize: 11
                    color: Styles.textColor
                }
            }

            AbstractButton {
                id: pauseButton
                objectName: "pauseButton"
                anchors { right: parent.right; rightMargin: 20; top: progressBar.bottom; topMargin: 14 }
                width: 67
                height: 20
                padding: 0
                focusPolicy: Qt.StrongFocus
                text: label
                visible: root.syncState !== PVUIWidgetModel.Synced && root.syncState !== PVUIWidgetModel.Offline
                enabled: root.syncState === PVUIWidgetModel.Paused || root.syncState === PVUIWidgetModel.Syncing
                opacity: enabled ? 1 : 0.5
                onClicked: root.toggleSyncStateClicked()
                background: Rectangle {
                    radius: 10
                    border.color: Styles.frameColor
                    color: "transparent"
                    FocusRing { shown: pauseButton.visualFocus; radius: 12 }
                }
                readonly property string label: {
                    switch (root.syncState) {
                    case PVUIWidgetModel.Pausing: return qsTr("pausing") + root.trSuffix
                    case PVUIWidgetModel.Starting: return qsTr("analyzing") + root.trSuffix
                    case PVUIWidgetModel.Paused: return qsTr("resume") + root.trSuffix
                    case PVUIWidgetModel.Syncing: return qsTr("pause") + root.trSuffix
                    default: return ""
                    }
                }
                contentItem: Item {
                    Row {
                        anchors.centerIn: parent
                        spacing: 4
                        Image {
                            width: 10; height: 10
                            sourceSize.width: 10; sourceSize.height: 10
                            anchors.verticalCenter: parent.verticalCenter
                            source: root.syncState === PVUIWidgetModel.Pausing || root.syncState === PVUIWidgetModel.Syncing
                                    ? "qrc:/qml/images/pause.svg" : "qrc:/qml/images/resume.svg"
                        }
                        Text {
                            text: pauseButton.label
                            font.family: Fonts.regular
                            font.pixelSize: 11
                            color: Styles.textColor
                        }
                    }
                }
            }

            // A message no notification server took, shown here instead.
            Rectangle {
                id: notice
                objectName: "notice"
                anchors { left: parent.left; right: parent.right; leftMargin: 20; rightMargin: 20
                          top: parent.top; topMargin: 84 + (root.searchPanelVisible ? searchPanel.height + 10 : 0) }
                visible: root.viewModel.noticeText.length > 0 || root.viewModel.noticeTitle.length > 0
                height: visible ? noticeColumn.implicitHeight + 16 : 0
                radius: 6
                color: Styles.dividerColor
                Column {
                    id: noticeColumn
                    anchors { left: parent.left; right: noticeClose.left; top: parent.top; margins: 8 }
                    spacing: 2
                    Text {
                        objectName: "noticeTitle"
                        width: parent.width
                        text: root.viewModel.noticeTitle
                        elide: Text.ElideRight
                        font.family: Fonts.medium
                        font.pixelSize: 13
                        color: Styles.windowTitleColor
                    }
                    Text {
                        objectName: "noticeText"
                        width: parent.width
                        text: root.viewModel.noticeText
                        wrapMode: Text.Wrap
                        maximumLineCount: 4
                        elide: Text.ElideRight
                        font.family: Fonts.regular
                        font.pixelSize: 12
                        color: Styles.textColor
                    }
                }
                AbstractButton {
                    id: noticeClose
                    objectName: "noticeClose"
                    anchors { right: parent.right; top: parent.top; margins: 6 }
                    padding: 0
                    focusPolicy: Qt.StrongFocus
                    text: qsTr("Dismiss") + root.trSuffix
                    contentItem: Text {
                        text: "\u2715"
                        font.pixelSize: 12
                        color: Styles.textColor
                    }
                    background: FocusRing { shown: noticeClose.visualFocus }
                    onClicked: root.viewModel.dismissNotice()
                }
            }

            Item {
                id: searchPanel
                objectName: "searchPanel"
                anchors { left: parent.left; right: parent.right; leftMargin: 20; rightMargin: 20; top: parent.top; topMargin: 70 }
                height: root.searchPanelVisible ? 42 : 0
                visible: root.searchPanelVisible
                onVisibleChanged: {
                    if (!visible) {
                        root.searchChanged("")
                        searchField.text = ""
                    }
                }
                TextField {
                    id: searchField
                    objectName: "searchField"
                    anchors.fill: parent
                    font.pixelSize: 14
                    placeholderText: qsTr("Search") + root.trSuffix
                    Accessible.name: qsTr("Search recent files") + root.trSuffix
                    // Enter has nothing to do here: the list follows the text already.
                    Keys.onReturnPressed: (event) => { event.accepted = true }
                    Keys.onEnterPressed: (event) => { event.accepted = true }
                    onTextChanged: {
                        root.viewModel.recentFilesModel.filterText = text
                        root.searchChanged(text)
                    }
                }
            }
        }

        // --- Recent files ------------------------------------------------------------------------
        TrayListView {
            id: recentList
            objectName: "recentList"
            Accessible.name: qsTr("Recent files") + root.trSuffix
            anchors { left: parent.left; right: parent.right; top: header.bottom; topMargin: 16; bottom: footer.top }
            visible: root.viewModel.recentFilesModel.count > 0
            model: root.viewModel.recentFilesModel
            searchText: searchField.text
            onLoadMoreRequested: function(page, search) { root.loadMoreRequested(page, search) }
            onMovementStarted: root.closeRowMenus()
            onContentYChanged: root.closeRowMenus()
            delegate: Item {
                id: rowItem
                required property int index
                required property var model
                property int rowIndex: index
                width: recentList.width
                height: 68
                function closeMenus() { content.closeMenus(); rowActions.closeMenus() }
                HoverHandler { id: hover }
                PVWidgetListViewDelegate {
                    id: content
                    anchors { left: parent.left; right: rowActions.left; verticalCenter: parent.verticalCenter }
                    rowIndex: rowItem.rowIndex
                    fileTypeUrl: rowItem.model.fileTypeUrl
                    filename: rowItem.model.filename
                    modifiedBefore: rowItem.model.modifiedBefore
                    parentFolder: rowItem.model.parent
                    syncPercent: rowItem.model.syncPercent
                    onFileSelected: function(i) { root.fileSelected(i) }
                    onFolderShared: function(i) { root.folderShared(i) }
                    onFolderRevealFinder: function(i) { root.folderRevealFinder(i) }
                }
                PVWidgetListViewDelegateAdd {
                    id: rowActions
                    anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                    rowIndex: rowItem.rowIndex
                    rowHovered: hover.hovered
                    filename: rowItem.model.filename
                    onFileShared: function(i) { root.fileShared(i) }
                    onFileSelected: function(i) { root.fileSelected(i) }
                    onFileRevealFinder: function(i) { root.fileRevealFinder(i) }
                }
            }
        }

        Column {
            objectName: "emptyList"
            visible: root.viewModel.recentFilesModel.count === 0
            anchors { centerIn: parent; verticalCenterOffset: 30 }
            spacing: 12
            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                source: "qrc:/qml/images/empty_widget.png"
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: (searchField.text.length > 0 ? qsTr("No results for your search in this folder.")
                                                  : qsTr("Foldwise folder is empty")) + root.trSuffix
                font.family: Fonts.regular
                font.pixelSize: 15
                color: Styles.textColor
            }
        }

        // --- Footer ------------------------------------------------------------------------------
        Item {
            id: footer
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 10 }
            height: 39
            enabled: root.signedIn
            Rectangle {
                anchors { left: parent.left; right: parent.right; bottom: parent.top; bottomMargin: 10 }
                height: 1
                color: Styles.dividerColor
            }
            SecondaryButton {
                objectName: "browseButton"
                anchors { left: parent.left; top: parent.top; bottom: parent.bottom }
                width: parent.width / 2 - 5
                text: qsTr("Browse") + root.trSuffix
                onClicked: root.openSyncFolderClicked()
            }
            PrimaryButton {
                id: openButton
                objectName: "openButton"
                anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
                width: parent.width / 2 - 5
                text: (root.signedIn ? qsTr("Open Foldwise") : qsTr("Sign in")) + root.trSuffix
                onClicked: root.openFoldwiseClicked()
            }
        }
    }
}
