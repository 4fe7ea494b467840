// The share dialog's part of the main window controller: opening ShareDialog.qml for a
// row or a local path, the requests it sends to the sharing manager and the access
// lists that come back.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QScreen>
#include <QWindow>

#include "app/AppDelegate.h"
#include "app/PVUIMain.h"
#include "mainwindow/PVUIMainWindow.h"
#include "models/FileSortFilterProxyModel.h"
#include "models/PVGenericListModel.h"
#include "models/PVUIMainWindowModel.h"
#include "modules/core/src/PVRuntimeInstance.h"
#include "modules/core/src/modules/parvel/PVSyncParvel.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "share/PVShareModelItem.h"
#include "webdav/PVRudidoVer.h"

namespace pv {
namespace ui {

namespace {

// The object name given to the dialog on opening and used by shareDialog() to find it again.
const QString kDialogName = QStringLiteral("ShareDialog");

// Passes an item's path through OVPath, so that it has the same spelling as the toString() texts
// it is compared with.
QString normalised(const QString& path) {
  return QString::fromStdString(ov::fs::OVPath(path.toStdString()).toString());
}

}  // namespace

QString PVUIMainWindow::itemPathOf(const pv::PVACLList& list) {
  // Gives the toString() form that normalised() also yields, so applyAcl can compare the two
  // directly.
  return QString::fromStdString(list.path.toString());
}

// Builds one new row per user. The rows have no parent, so the caller must take ownership, as
// applyAcl does with its holders.
QList<PVShareModelItem*> PVUIMainWindow::buildShareRows(const pv::PVACLList& list,
                                                        const PVDataModelItem& item) {
  QList<PVShareModelItem*> rows;
  for (const pv::PVACLUser& user : list.users) {
    auto* row = new PVShareModelItem();
    row->setName(QString::fromStdString(user.name));
    row->setEmail(QString::fromStdString(user.email));
    row->setAvatar(QString::fromStdString(user.avatar));
    row->setPermission(PVShareModelItem::fromFlags(int32_t(user.permission)));
    // The owner's level replaces the one from the flags, and the row goes first: users a, b, c
    // with owner b give b, a, c. An item without an owner marks nobody.
    if (!item.owner().isEmpty() && row->email() == item.owner()) {
      row->setPermission(PVShareModelItem::PVSharePermissionOwner);
      rows.prepend(row);
    } else {
      rows.append(row);
    }
  }
  return rows;
}

bool PVUIMainWindow::sharingAllowed(const pv::PVACLList& list, const PVDataModelItem& item,
                                    const QString& account) {
  if (account.isEmpty()) return false;
  // Looks for the account's own entry first, so an owner who is not on the list is refused. With
  // flag value 8 a user who is not the owner is accepted too.
  for (const pv::PVACLUser& user : list.users) {
    if (QString::fromStdString(user.email) != account) continue;
    if (item.owner() == account || int32_t(user.permission) == 8) return true;
  }
  return false;
}

QWindow* PVUIMainWindow::shareDialog() const {
  // Only direct children count, so a dialog that onDialogClosed has detached is no longer found,
  // although it exists until its deferred deletion.
  return findChild<QWindow*>(kDialogName, Qt::FindDirectChildrenOnly);
}

// Calls a function of the open dialog by its name; an invalid argument means the function takes
// none. Without a dialog nothing happens. The names are matched at run time, so renaming a
// function in the QML needs the same change here.
void PVUIMainWindow::callDialog(const char* function, const QVariant& argument) {
  QWindow* dialog = shareDialog();
  if (!dialog) return;
  if (argument.isValid()) {
    // Untyped QML function parameters are seen from C++ as QVariant, so the value is passed in
    // that form whatever it holds.
    QMetaObject::invokeMethod(dialog, function, Q_ARG(QVariant, argument));
  } else {
    QMetaObject::invokeMethod(dialog, function);
  }
}

void PVUIMainWindow::showBalloon(const QString& message) {
  // Getting the hub is inside the try as well, so a failure there costs only the balloon and not
  // the caller's remaining steps.
  try {
    Q_EMIT AppDelegate::mainUi()->showTrayBaloon(std::string(), message.toStdString(), true);
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Balloon: {0}\n", error.what());
  }
}

// Fetches a short link for the clicked row, stores it in the file's record and in the item, then
// opens the dialog. The index counts rows as the view shows them, through the proxy model, not
// rows of the underlying list.
void PVUIMainWindow::onFileShareClicked(int index) {
  PVDataModelItem* item = _viewModel->itemAtProxyRow(index);
  if (!item) return;
  try {
    auto runtime = AppDelegate::runtime();
    auto context = runtime->getContext();
    // A missing context joins the other failures: the catch below clears the link and the dialog
    // still opens.
    if (!context) throw ov::OVNullPointerException(0);
    pv::PVFile record =
        context->files().getFileView(ov::fs::OVPath(item->filePath().toStdString()));
    std::string link;
    // Without an API object the link stays empty, and the steps below go on with the empty text.
    if (auto api = pv::module::PVSyncParvel::pvApi()) {
      std::string id = record.etag.value;
      link = api->getShortLink(id);
    }
    // Only a record with a path is written back. The lambda changes nothing but shareLink on the
    // file it is handed.
    if (!record.path.empty()) {
      context->files().update(
          record, [link](pv::PVFile& file) { file.shareLink = link; }, false);
    }
    item->setShareUrl(QString::fromStdString(link));
  } catch (const std::exception& error) {
    // Without a link the dialog still opens, with an empty link.
    OV_LOG_ERROR_LINE("Short link failed: {0}\n", error.what());
    item->setShareUrl(QString());
  }
  openShareDialog(item);
}

// Turns a local path into a path relative to the sync folder or the mount point, lists the parent
// folder if another one is shown, and opens the dialog on the matching row. A path outside both
// places, or one that names the base folder itself, is ignored.
void PVUIMainWindow::onShowShareDialog(QString path) {
  try {
    QString text = QDir::fromNativeSeparators(path);
    // The closing slash decides below whether the path counts as a folder, so it is added when the
    // disk says it is one.
    if (QFileInfo(text).isDir() && !text.endsWith(QLatin1Char('/'))) text += QLatin1Char('/');
    const auto runtime = AppDelegate::runtime();
    const pv::PVSettings& settings = runtime->getSettings();
    QString base =
        QString::fromStdString(ov::fs::OVPath(settings.syncPath()).toString(ov::fs::OVPath::Unix));
    // With the slash, a base of "/home/u/Sync/" does not match "/home/u/Sync2/a.txt".
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    if (!text.startsWith(base)) {
      // The mount point is tried only when the path is not under the sync folder and the settings
      // ask for mounting.
      if (!settings.shouldMountDir()) return;
      base = QString::fromStdString(settings.mountPoint()) + QLatin1Char('/');
      if (!text.startsWith(base)) return;
    }
    // With base "/home/u/Sync/", the text "/home/u/Sync/Docs/a.txt" leaves "Docs/a.txt"; the base
    // itself leaves nothing.
    const QString relative = text.mid(base.size());
    if (relative.isEmpty()) return;
    // OVPath is given backslashes whatever the platform, so "Docs/a.txt" goes in as "Docs\a.txt".
    const ov::fs::OVPath relativePath(
        QDir::toNativeSeparators(relative).replace('/', '\\').toStdString());
    ov::fs::OVPath parent(relativePath);
    QString name;
    // The folder "Docs\Work\" gives the name "Work" and the parent "Docs\"; the file "Docs\a.txt"
    // gives "a.txt" and the same parent.
    if (relativePath.isDirectory()) {
      name = QString::fromStdString(relativePath.getDirs().back());
      parent.makeParent();
    } else {
      name = QString::fromStdString(relativePath.getFileName());
      parent = relativePath.dirPath();
    }
    // Listing comes before the row search, which would otherwise look through the rows of the
    // wrong folder.
    if (parent.toString() != _viewModel->path().toString()) {
      loadDirectory(parent, QString(), name);
    }
    const QString wanted = QString::fromStdString(relativePath.toString());
    const int row = _viewModel->list()->findIndex([&wanted](QObject* object) {
      auto* item = qobject_cast<PVDataModelItem*>(object);
      // Rows of another type fail the cast and are skipped; the item's path is normalised because
      // wanted comes from toString().
      return item && normalised(item->filePath()) == wanted;
    });
    if (row >= 0) {
      openShareDialog(qobject_cast<PVDataModelItem*>(_viewModel->list()->get(row)));
    }
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Share request failed: {0}\n", error.what());
  }
}

void PVUIMainWindow::openShareDialog(PVDataModelItem* item) {
  if (!item) return;
  // Closing comes first: it detaches the old dialog and hands over its item before _dialogItem is
  // set anew.
  onDialogClosed();
  const int row = _viewModel->rowOf(item->filePath());
  // The holder is taken only if the list still has this very object at that path. Otherwise
  // nothing is held, and applyAcl will not redraw the dialog.
  _dialogItem = row >= 0 && _viewModel->list()->get(row) == item ? _viewModel->list()->holderAt(row)
                                                                 : std::shared_ptr<QObject>();
  // A context of its own makes sharedFile visible to this dialog alone. It has no parent yet, so
  // each early return below has to delete it.
  auto* context = new QQmlContext(_engine->rootContext());
  context->setContextProperty(QStringLiteral("sharedFile"), item);
  QQmlComponent component(_engine, QUrl(QStringLiteral("qrc:/qml/ShareDialog.qml")));
  // Creation is split in two so that the signals can be connected before completeCreate finishes
  // the dialog.
  QObject* object = component.isError() ? nullptr : component.beginCreate(context);
  if (!object) {
    OV_LOG_ERROR_LINE("error loading ShareDialog: {0}\n", component.errorString().toStdString());
    delete context;
    return;
  }
  object->setParent(this);
  auto* dialog = qobject_cast<QWindow*>(object);
  if (!dialog) {
    // The creation must be completed once begun, even though the object is thrown away.
    component.completeCreate();
    // The object goes before the context it was created in.
    delete object;
    delete context;
    return;
  }
  // From here on the context is deleted together with the dialog.
  context->setParent(dialog);
  dialog->setObjectName(kDialogName);
  // These signals are reached through their text signatures, since no C++ type with them is
  // available here. The signatures are checked only at run time and must match the dialog's
  // exactly.
  connect(dialog, SIGNAL(windowClosing()), this, SLOT(onDialogClosed()));
  connect(dialog, SIGNAL(emailAdded(QString, bool, QString, int)), this,
          SLOT(onSharedEmailAdded(QString, bool, QString, int)));
  connect(dialog, SIGNAL(permissionChanged(QString, bool, QString, int)), this,
          SLOT(onSharedPermissionChanged(QString, bool, QString, int)));
  connect(dialog, SIGNAL(loadPermissions(QString, bool)), this,
          SLOT(onSharedLoadPermissions(QString, bool)));
  component.completeCreate();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // Centred in the area left free by task bars and the like: for an area of 1920 by 1040 at the
    // origin the centre is (959, 519), so a 400 by 300 dialog goes to (759, 369).
    const QRect area = screen->availableGeometry();
    dialog->setPosition(area.center() - QPoint(dialog->width() / 2, dialog->height() / 2));
  }
  dialog->raise();
  dialog->requestActivate();
  dialog->show();
}

void PVUIMainWindow::onDialogClosed() {
  QWindow* dialog = shareDialog();
  if (!dialog) return;
  // Undoes the four connections made in openShareDialog, since the window outlives this call; a
  // connection added there needs its counterpart here.
  disconnect(dialog, SIGNAL(windowClosing()), this, SLOT(onDialogClosed()));
  disconnect(dialog, SIGNAL(emailAdded(QString, bool, QString, int)), this,
             SLOT(onSharedEmailAdded(QString, bool, QString, int)));
  disconnect(dialog, SIGNAL(permissionChanged(QString, bool, QString, int)), this,
             SLOT(onSharedPermissionChanged(QString, bool, QString, int)));
  disconnect(dialog, SIGNAL(loadPermissions(QString, bool)), this,
             SLOT(onSharedLoadPermissions(QString, bool)));
  // Detached so that shareDialog() stops finding it and a new dialog can take the name at once.
  dialog->setParent(nullptr);
  // Deferred because the dialog's own windowClosing signal may be what called this slot.
  dialog->deleteLater();
  // The dialog's context still names the item until the dialog is gone.
  QObject* held = _dialogItem.get();
  auto holder = std::move(_dialogItem);
  _dialogItem.reset();
  // The empty lambda exists for its capture: the copied holder keeps the item alive until the
  // dialog is destroyed and the connection with it.
  if (held) connect(dialog, &QObject::destroyed, held, [holder]() {});
}

void PVUIMainWindow::applyAcl(const pv::PVACLList& list, bool final, bool busy) {
  const QString path = itemPathOf(list);
  const int row = _viewModel->list()->findIndex([&path](QObject* object) {
    auto* item = qobject_cast<PVDataModelItem*>(object);
    return item && normalised(item->filePath()) == path;
  });
  // A list for an item that is not among the current rows is dropped without touching the dialog.
  if (row < 0) return;
  auto* item = qobject_cast<PVDataModelItem*>(_viewModel->list()->get(row));
  OV_LOG_INFO_LINE("Access list of '{0}' ({1}): {2} users\n", path.toStdString(),
                   final ? "final" : "preview", list.users.size());
  QList<PVGenericListModel::Holder> rows;
  // Each new row goes into a holder, so the list's item and the dialog's item can share the same
  // rows.
  for (PVShareModelItem* share : buildShareRows(list, *item)) {
    rows << PVGenericListModel::share(share);
  }
  // Only the dialog of this very folder is redrawn: a list for another folder must not
  // unlock or reload a dialog it does not belong to.
  QWindow* dialog = shareDialog();
  auto* shown = qobject_cast<PVDataModelItem*>(_dialogItem.get());
  // Without an open dialog, a held item and an equal path, only the list row is updated.
  if (!dialog || !shown || normalised(shown->filePath()) != path) {
    dialog = nullptr;
    shown = nullptr;
  }
  // After a new listing the dialog may show an older item of the same folder.
  if (shown == item) shown = nullptr;
  if (final) {
    if (dialog) {
      // The dialog lets go of its rows before setSharedWith replaces them; reloadModel comes
      // after, when the new ones are in place.
      callDialog("clearModel");
      // A final list can only switch sharing on; switching it off happens in the preview branch.
      if (sharingAllowed(list, *item, _accountName)) callDialog("enableSharing");
    }
    // A list without allUsers leaves the item's known users as they are.
    if (!list.allUsers.empty()) {
      QList<QPair<QString, QString>> users;
      for (const auto& [email, name] : list.allUsers) {
        users.append({QString::fromStdString(email), QString::fromStdString(name)});
      }
      item->setUsers(users);
      if (shown) shown->setUsers(users);
    }
    item->setSharedWith(rows);
    if (shown) shown->setSharedWith(rows);
    if (dialog) callDialog("reloadModel");
  } else {
    if (dialog) {
      callDialog("clearModel");
      // Changes stay locked while a preview is shown, until a final list allows them again.
      callDialog("disableSharing");
    }
    item->setSharedWith(rows);
    if (shown) shown->setSharedWith(rows);
    // The preview passes busy on to the dialog, which the final branch has no need of.
    if (dialog) callDialog("reloadModelBusy", busy);
  }
  const QModelIndex changed = _viewModel->list()->index(row, 0);
  // The item changed in place, so the views are told to read this row's sharedWith role again.
  Q_EMIT _viewModel->list()->dataChanged(changed, changed,
                                         {_viewModel->list()->role("sharedWith")});
}

void PVUIMainWindow::onAclChange(pv::PVACLList acl) { applyAcl(acl, true, false); }

void PVUIMainWindow::onAclPreview(pv::PVACLList acl, bool busy) { applyAcl(acl, false, busy); }

void PVUIMainWindow::onAclChangeError(std::string path) {
  OV_LOG_INFO_LINE("Access change refused for '{0}'\n", path);
  showBalloon(tr("Permission change was not succesful"));
  // The dialog is reloaded whichever path was refused. It then shows its item's stored rows again
  // in place of the user's choice.
  if (shareDialog()) {
    callDialog("clearModel");
    callDialog("reloadModel");
  }
}

void PVUIMainWindow::onAclLoadError(std::string) {
  // A load error matters only to an open dialog; without one not even the balloon is shown.
  if (!shareDialog()) return;
  showBalloon(tr("Permissions load fail."));
  callDialog("clearModel");
  callDialog("reloadModel");
}

void PVUIMainWindow::onSharedLoadPermissions(QString path, bool isOwner) {
  try {
    // Only starts the request; the list arrives later in onAclPreview or onAclChange, or a failure
    // in onAclLoadError.
    aclManager().getACLUsers(path.toStdString(), isOwner, true, true);
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Access list request failed: {0}\n", error.what());
  }
}

void PVUIMainWindow::onSharedEmailAdded(QString path, bool isOwner, QString email, int permission) {
  try {
    // The level chosen in the dialog is converted to the manager's flag on the way.
    aclManager().addACL(path.toStdString(), isOwner, email.toStdString(),
                        PVShareModelItem::toFlag(permission));
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Access change failed: {0}\n", error.what());
  }
}

void PVUIMainWindow::onSharedPermissionChanged(QString path, bool isOwner, QString email,
                                               int permission) {
  try {
    // Removal has its own call on the manager, so this level is caught before the conversion to a
    // flag. Any other level goes out through addACL, the same call that adds a new user.
    if (permission == PVShareModelItem::PVSharePermissionRemove) {
      aclManager().removeACL(path.toStdString(), isOwner, email.toStdString());
    } else {
      aclManager().addACL(path.toStdString(), isOwner, email.toStdString(),
                          PVShareModelItem::toFlag(permission));
    }
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Access change failed: {0}\n", error.what());
  }
}

}  // namespace ui
}  // namespace pv
