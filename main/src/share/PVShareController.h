#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QWindow>
#include <functional>
#include <memory>
#include <string>

#include "models/PVDataModelItem.h"
#include "modules/core/src/common/PVIACLManager.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/modules/parvel/PVACLList.h"
#include "runtime/base/OVSharedPtr.h"
#include "runtime/fs/OVPath.h"
#include "ui/PVUIServices.h"

class QQmlEngine;
class PVShareModelItem;

Q_DECLARE_METATYPE(pv::PVACLList)

namespace pv {
namespace ui {

class PVShareDialogModel;
class PVUIMainWindowModel;

// The share dialog's controller: opens ShareDialog.qml (at most one) for a row of the
// main window's list, in the main window's engine, with its view model
// (PVShareDialogModel), sends the dialog's requests to the sharing manager and applies
// the access lists that come back to the rows and, through the view model, to the open
// dialog. The hub makes it beside the main window, with the window's engine and view
// model, and installs an ACLHandler that turns the manager's results into its signals.
//
// GUI thread only. The manager's results arrive queued from its worker thread; a
// preview the manager sends from the GUI thread arrives directly.
class PVShareController : public QObject {
  Q_OBJECT

 public:
  // Lists a folder of the main window and selects the row named `select` (the main
  // window's loadDirectory); throws what the listing throws.
  using FolderLoader = std::function<void(const ov::fs::OVPath& folder, const QString& select)>;

  // `engine` and `viewModel` are the main window's and outlive this controller. The
  // account's name is read from the runtime's settings (none without a runtime).
  PVShareController(QQmlEngine* engine, PVUIMainWindowModel* viewModel, PVUIServices services,
                    FolderLoader loadFolder = {}, QObject* parent = nullptr);
  // Closes the dialog and stops the sharing results.
  ~PVShareController() override;

  // Keeps the sharing manager (the hub installs the handler on it).
  void setAclManager(ov::OVSharedPtr<pv::PVIACLManager> manager);
  // The signed-in account's name. Sharing is offered to the folder's owner or to a user
  // with full control.
  void setAccountName(const QString& name) { _accountName = name; }

  // The open share dialog, else null.
  QWindow* shareDialog() const;
  // Opens the share dialog for `item` (closing an open one).
  void openShareDialog(PVDataModelItem* item);
  // Opens the share dialog for the item at `item`: its folder is listed in the main
  // window when another folder is shown, and the dialog opens on its row (nothing when
  // the listing has no such row).
  void openFor(const pv::PVRecordPath& item);

  // The share rows of `list` for `item`: one per user in order, the owner's row
  // (e-mail equal to the item's owner) first and marked Owner. New objects; the caller
  // shares them.
  static QList<PVShareModelItem*> buildShareRows(const pv::PVACLList& list,
                                                 const PVDataModelItem& item);
  // Whether `account` may change the access list: it is on the list and is the item's
  // owner or has full control (flag 8).
  static bool sharingAllowed(const pv::PVACLList& list, const PVDataModelItem& item,
                             const QString& account);
  // The list's item as the file items name it (the record path's text, a folder ending
  // in "\"); empty when the list names no item of the sync folder.
  static QString itemPathOf(const pv::PVACLList& list);

 Q_SIGNALS:
  void aclChange(pv::PVACLList acl);
  void aclPreview(pv::PVACLList acl, bool busy);
  void aclChangeError(std::string path);
  void aclLoadError(std::string path);

 public Q_SLOTS:
  void onAclChange(pv::PVACLList acl);
  void onAclPreview(pv::PVACLList acl, bool busy);
  void onAclChangeError(std::string path);
  void onAclLoadError(std::string path);
  void onDialogClosed();
  void onSharedEmailAdded(QString path, bool isOwner, QString email, int permission);
  void onSharedPermissionChanged(QString path, bool isOwner, QString email, int permission);
  void onSharedLoadPermissions(QString path, bool isOwner);

 private:
  pv::PVIACLManager& aclManager() const;
  // Handles an access list; `final` for onAclChange.
  void applyAcl(const pv::PVACLList& list, bool final, bool busy);
  void showBalloon(const QString& text);
  // The open share dialog's view model, else null.
  PVShareDialogModel* dialogModel() const;

  QQmlEngine* _engine;              // the main window's
  PVUIMainWindowModel* _viewModel;  // the main window's
  PVUIServices _services;
  FolderLoader _loadFolder;
  QString _accountName;
  ov::OVSharedPtr<pv::PVIACLManager> _aclManager;
  // The item the open share dialog shows, kept alive while it is open.
  std::shared_ptr<QObject> _dialogItem;
};

}  // namespace ui
}  // namespace pv
