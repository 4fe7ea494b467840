#pragma once

#include <QList>
#include <QMenu>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWindow>
#include <memory>
#include <string>

#include <optional>

#include "mainwindow/PVItemMenu.h"
#include "models/PVDataModelItem.h"
#include "modules/core/src/common/PVIACLManager.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "runtime/base/OVSharedPtr.h"
#include "runtime/fs/OVPath.h"
#include "ui/PVUIServices.h"

class QQmlEngine;

class PVUIMainSignals;

namespace pv {
namespace ui {

class PVUIMainWindowModel;

// The main window's controller: owns the window's QML engine and its view model, shows
// MainWindow.qml on request (creating it anew after each close, with the saved geometry),
// loads one folder of the sync folder at a time from the state database, follows the
// hub's item and folder events to keep that folder current and asks the sharing manager
// for the access lists of the folders it lists (the share controller applies them and
// carries the share dialog in this window's engine). A row's actions go through the item
// actions.
//
// GUI thread only. The hub's item signals arrive queued from other threads. Places that
// need the runtime throw ov::OVException "Getting uninitilized runtime from AppDelegate!"
// without one; slots called by QML or by signals catch and log instead, so nothing is
// thrown into Qt.
class PVUIMainWindow : public QObject {
  Q_OBJECT

 public:
  // Creates the view model and the engine; loads nothing. Works with what `services`
  // hands it (without item actions it makes its own).
  explicit PVUIMainWindow(QObject* parent = nullptr, PVUIServices services = {});
  // Closes the window, then deletes the view model and the engine.
  ~PVUIMainWindow() override;

  // Keeps the sharing manager that the listings ask for access lists.
  void setAclManager(ov::OVSharedPtr<pv::PVIACLManager> manager);
  // Registers the QML types, sets the engine's context, follows `hub`'s item and folder
  // signals, creates the settings view model and, when the runtime is signed in, lists
  // the root. Without a runtime the window
  // still works on an empty list.
  void init(PVUIMainSignals* hub);
  // Fills the view model with `folder` (relative to the sync folder): its folders, files
  // and excluded folders, a ".." row below the root; sorts by `sortField` when given and
  // selects the row named `selectName` (else row 0). Needs the runtime.
  void loadDirectory(const ov::fs::OVPath& folder, const QString& sortField,
                     const QString& selectName);

  PVUIMainWindowModel* viewModel() const { return _viewModel; }
  QQmlEngine* engine() const { return _engine; }
  // The window while it is open, else null.
  QWindow* window() const { return _window; }
  // The item menu while it is open (a right click on a row), else null.
  QMenu* itemMenu() const { return _itemMenu; }
 Q_SIGNALS:
  void itemChanged(PVDataModelItem* item);
  void itemDeleted(PVDataModelItem* item);
  // The window's settings button: the preferences window, which the hub opens.
  void preferencesRequested();

 public Q_SLOTS:
  void onSignedIn();
  void onSignedOut();
  void onOpenFoldwiseClicked();
  void onOpenSettingsClicked();
  void onShowSettingsClicked();
  void onShowBusyIndicator();
  void onHideBusyIndicator();
  void onWindowClosed();
  void onFileSelected(int index);
  void onColumnHeaderClicked(QString column);
  void onBreadCrumbClicked(int index);
  void onFileShareClicked(int index);
  void onFileViewNativeClicked(int index);
  void onFileRightClicked(int index, double x, double y);
  void onFileDownloadClicked(int index);
  void onItemChanged(pv::ui::PVDataModelItemPtr item);
  void onItemChangedProgress(pv::ui::PVDataModelItemPtr item);
  void onItemDeleted(pv::ui::PVDataModelItemPtr item);
  void onDirectoryCreated(pv::ui::PVDataModelItemPtr item);
  void onDirectoryUpdated(pv::ui::PVDataModelItemPtr item);
  void onDirectoryDeleted(pv::ui::PVDataModelItemPtr item);
  void onTotalProgress(double progress, qlonglong remainSeconds);
  // The end of a sync batch (the hub's progressEnd): when an event of the batch touched
  // the shown folder of the open window, the folder is listed again from the state
  // database (a closed window is listed when it opens), so that rows
  // the events made from a bare path get their stored details (owner, identifiers) and
  // the first sync of an open, empty window fills it. The selected row's name and the
  // search text are kept; the ".." row and selection rules are those of loadDirectory.
  void onSyncBatchEnded();
  void onSettingsChanged();
  void onFinderIntegrationChanged();
  void onNotificationsEnabledChanged();

 private:
  pv::PVIACLManager& aclManager() const;
  // The program's own menu for the item at `filePath` (relative; the current folder for
  // a right click beside the rows), at the screen point `at`; `row` is its row, if any.
  void showItemMenu(const QString& filePath, bool directory, const QPointer<PVDataModelItem>& row,
                    const QPoint& at);
  // Carries out a chosen verb; without a record (the sync folder itself) it opens it.
  void runItemVerb(PVItemMenu::Verb verb, const std::optional<pv::PVRecordPath>& record,
                   const QString& filePath, const QPointer<PVDataModelItem>& row);
  // The sync folder's local path of a relative `filePath` ("\" form).
  QString localPathOf(const QString& filePath) const;
  // Whether `item`'s folder is the shown folder.
  bool inShownFolder(const PVDataModelItem& item) const;
  // Replaces a deleted item's row by a blocked row when the system blocks its path,
  // else removes the row.
  void dropItem(const PVDataModelItem& item);
  void disconnectSettings();
  void loadSafely(const ov::fs::OVPath& folder, const QString& selectName);
  // Lists the shown folder again, keeping the selected name and the search text.
  void refreshShownFolder();

  PVUIServices _services;
  std::unique_ptr<PVItemActions> _ownActions;  // without the hub's
  PVItemActions* _actions = nullptr;           // the hub's, or _ownActions
  PVUIMainWindowModel* _viewModel = nullptr;   // owned
  QQmlEngine* _engine = nullptr;               // owned
  QPointer<QMenu> _itemMenu;                   // deletes itself when closed
  QPointer<QWindow> _window;                   // owned while open
  QRect _savedGeometry;
  bool _maximized = false;
  ov::OVSharedPtr<pv::PVIACLManager> _aclManager;
  QList<QMetaObject::Connection> _settingsConnections;
  // Set by an item or folder event for the shown folder; cleared when it is listed.
  bool _shownFolderChanged = false;
};

}  // namespace ui
}  // namespace pv
