#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWindow>
#include <memory>
#include <string>

#include "models/PVDataModelItem.h"
#include "modules/core/src/common/PVIACLManager.h"
#include "modules/core/src/modules/parvel/PVACLList.h"
#include "runtime/base/OVSharedPtr.h"
#include "runtime/fs/OVPath.h"

class QQmlEngine;

class PVUIMainSignals;
class PVShareModelItem;

Q_DECLARE_METATYPE(pv::PVACLList)

namespace pv {
namespace ui {

class PVUIMainWindowModel;

// The main window's controller: owns the window's QML engine and its view model, shows
// MainWindow.qml on request (creating it anew after each close, with the saved geometry),
// loads one folder of the sync folder at a time from the state database, follows the
// hub's item and folder events to keep that folder current, asks the sharing manager for
// the access lists of the folders it lists, and carries the share dialog
// (ShareDialog.qml, at most one; its part lives in share/PVUIMainWindowShare.cpp).
//
// GUI thread only. The hub's item signals and the sharing manager's results arrive
// queued from other threads; a preview the manager sends from the GUI thread arrives
// directly. Places that need the runtime throw ov::OVException "Getting uninitilized
// runtime from AppDelegate!" without one; slots called by QML or by signals catch and
// log instead, so nothing is thrown into Qt.
class PVUIMainWindow : public QObject {
  Q_OBJECT

 public:
  // Creates the view model and the engine; loads nothing.
  explicit PVUIMainWindow(QObject* parent = nullptr);
  // Closes the window and the dialog, stops the sharing results, then deletes the view
  // model and the engine.
  ~PVUIMainWindow() override;

  // Keeps the sharing manager (the hub installs the handler on it).
  void setAclManager(ov::OVSharedPtr<pv::PVIACLManager> manager);
  // Registers the QML types, sets the engine's context, follows `hub`'s item and folder
  // signals and the controller's own sharing signals, creates the settings view model
  // and, when the runtime is signed in, lists the root. Without a runtime the window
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
  // The open share dialog, else null.
  QWindow* shareDialog() const;
  // Opens the share dialog for `item` (closing an open one).
  void openShareDialog(PVDataModelItem* item);
  // The signed-in account's name; read from the settings at init. Sharing is offered
  // to the folder's owner or to a user with full control.
  void setAccountName(const QString& name) { _accountName = name; }

  // The share rows of `list` for `item`: one per user in order, the owner's row
  // (e-mail equal to the item's owner) first and marked Owner. New objects; the caller
  // shares them.
  static QList<PVShareModelItem*> buildShareRows(const pv::PVACLList& list,
                                                 const PVDataModelItem& item);
  // Whether `account` may change the access list: it is on the list and is the item's
  // owner or has full control (flag 8).
  static bool sharingAllowed(const pv::PVACLList& list, const PVDataModelItem& item,
                             const QString& account);
  // The list path as the file items write paths ("\" between names).
  static QString itemPathOf(const pv::PVACLList& list);

 Q_SIGNALS:
  void itemChanged(PVDataModelItem* item);
  void itemDeleted(PVDataModelItem* item);
  void aclChange(pv::PVACLList acl);
  void aclPreview(pv::PVACLList acl, bool busy);
  void aclChangeError(std::string path);
  void aclLoadError(std::string path);
  void showShareDialog(QString path);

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

  void onAclChange(pv::PVACLList acl);
  void onAclPreview(pv::PVACLList acl, bool busy);
  void onAclChangeError(std::string path);
  void onAclLoadError(std::string path);
  void onDialogClosed();
  void onSharedEmailAdded(QString path, bool isOwner, QString email, int permission);
  void onSharedPermissionChanged(QString path, bool isOwner, QString email, int permission);
  void onSharedLoadPermissions(QString path, bool isOwner);
  void onShowShareDialog(QString path);

 private:
  pv::PVIACLManager& aclManager() const;
  // The sync folder's local path of a relative `filePath` ("\" form).
  static QString localPathOf(const QString& filePath);
  // Whether `item`'s folder is the shown folder.
  bool inShownFolder(const PVDataModelItem& item) const;
  // Replaces a deleted item's row by a blocked row when the system blocks its path,
  // else removes the row.
  void dropItem(const PVDataModelItem& item);
  // Handles an access list; `final` for onAclChange.
  void applyAcl(const pv::PVACLList& list, bool final, bool busy);
  void showBalloon(const QString& text);
  void callDialog(const char* function, const QVariant& argument = QVariant());
  void disconnectSettings();
  void loadSafely(const ov::fs::OVPath& folder, const QString& selectName);
  // Lists the shown folder again, keeping the selected name and the search text.
  void refreshShownFolder();

  PVUIMainWindowModel* _viewModel = nullptr;  // owned
  QQmlEngine* _engine = nullptr;              // owned
  QPointer<QWindow> _window;                  // owned while open
  QRect _savedGeometry;
  bool _maximized = false;
  QString _accountName;
  ov::OVSharedPtr<pv::PVIACLManager> _aclManager;
  QList<QMetaObject::Connection> _settingsConnections;
  // Set by an item or folder event for the shown folder; cleared when it is listed.
  bool _shownFolderChanged = false;
  // The item the open share dialog shows, kept alive while it is open.
  std::shared_ptr<QObject> _dialogItem;
};

}  // namespace ui
}  // namespace pv
