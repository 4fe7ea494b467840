/*
 * Runs the share dialog: the dialog's requests become calls on the sharing manager, and the access
 * lists that come back as signals are written to the matching row and, if it shows the same item,
 * to the dialog. The open dialog is not kept in a field but found among the direct children by its
 * object name, so parenting and naming it are what make it count as open. The manager has to be
 * set before the dialog asks for anything; until then requests are only logged. A preview list
 * locks sharing in the dialog, and a final list can unlock it.
 */
#include "share/PVShareController.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QWindow>

#include "hub/PVUIMainSignals.h"
#include "models/PVGenericListModel.h"
#include "models/PVShareModelItem.h"
#include "models/PVUIMainWindowModel.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "share/PVShareDialogModel.h"
#include "ui/PVWindowPlacement.h"

namespace pv {
namespace ui {

namespace {

// Set on the dialog when it opens and searched for by shareDialog(); both must use the same name.
const QString kDialogName = QStringLiteral("ShareDialog");

}  // namespace

PVShareController::PVShareController(QQmlEngine* engine, PVUIMainWindowModel* viewModel,
                                     PVUIServices services, FolderLoader loadFolder,
                                     QObject* parent)
    : QObject(parent),
      _engine(engine),
      _viewModel(viewModel),
      _services(std::move(services)),
      _loadFolder(std::move(loadFolder)) {
  // A queued signal copies its arguments through the meta-type system, so both types are
  // registered under the names the signals use before a result can come from another thread.
  qRegisterMetaType<pv::PVACLList>("pv::PVACLList");
  qRegisterMetaType<std::string>("std::string");
  // Without a runtime the account name stays empty, and sharingAllowed refuses an empty account.
  try {
    _accountName = QString::fromStdString(_services.runtime()->getSettings().userName());
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Share dialog without runtime: {0}\n", error.what());
  }
  connect(this, &PVShareController::aclChange, this, &PVShareController::onAclChange);
  connect(this, &PVShareController::aclPreview, this, &PVShareController::onAclPreview);
  connect(this, &PVShareController::aclChangeError, this, &PVShareController::onAclChangeError);
  connect(this, &PVShareController::aclLoadError, this, &PVShareController::onAclLoadError);
}

PVShareController::~PVShareController() {
  // The handler goes first, so the manager has no route to these signals during teardown. The
  // dialog is then released while the members it needs are still alive.
  if (_aclManager) _aclManager->setEventHandler(ov::OVSharedPtr<pv::PVIACLNotification>());
  onDialogClosed();
  _aclManager = ov::OVSharedPtr<pv::PVIACLManager>();
}

void PVShareController::setAclManager(ov::OVSharedPtr<pv::PVIACLManager> manager) {
  _aclManager = std::move(manager);
}

pv::PVIACLManager& PVShareController::aclManager() const {
  // The request slots catch this exception, so a request without a manager ends as a log line.
  if (!_aclManager) throw ov::OVNullPointerException(0);
  return *_aclManager;
}

QString PVShareController::itemPathOf(const pv::PVACLList& list) {
  // A path that is no valid record gives an empty text, which applyAcl takes as "no item" and
  // ignores.
  const std::optional<pv::PVRecordPath> record =
      pv::PVRecordPath::fromRelative(list.path, "access list");
  return record ? QString::fromStdString(record->text()) : QString();
}

QList<PVShareModelItem*> PVShareController::buildShareRows(const pv::PVACLList& list,
                                                           const PVDataModelItem& item) {
  QList<PVShareModelItem*> rows;
  for (const pv::PVACLUser& user : list.users) {
    auto* row = new PVShareModelItem();
    row->setName(QString::fromStdString(user.name));
    row->setEmail(QString::fromStdString(user.email));
    row->setAvatar(QString::fromStdString(user.avatar));
    row->setPermission(PVShareModelItem::fromFlags(int32_t(user.permission)));
    // The owner's row overrides the level its flags gave and moves to the front: users a, b, c
    // with owner b give b, a, c. The empty check keeps a user without an e-mail from matching an
    // item without an owner.
    if (!item.owner().isEmpty() && row->email() == item.owner()) {
      row->setPermission(PVShareModelItem::PVSharePermissionOwner);
      rows.prepend(row);
    } else {
      rows.append(row);
    }
  }
  return rows;
}

bool PVShareController::sharingAllowed(const pv::PVACLList& list, const PVDataModelItem& item,
                                       const QString& account) {
  if (account.isEmpty()) return false;
  for (const pv::PVACLUser& user : list.users) {
    // The account must be on the list before ownership counts, so an owner who is missing from it
    // gets false. A matching entry without the right does not end the search.
    if (QString::fromStdString(user.email) != account) continue;
    if (item.owner() == account || int32_t(user.permission) == 8) return true;
  }
  return false;
}

QWindow* PVShareController::shareDialog() const {
  return findChild<QWindow*>(kDialogName, Qt::FindDirectChildrenOnly);
}

PVShareDialogModel* PVShareController::dialogModel() const {
  QWindow* dialog = shareDialog();
  // The empty name matches any object name; the model is found by its type, as a direct child of
  // the dialog.
  return dialog ? dialog->findChild<PVShareDialogModel*>(QString(), Qt::FindDirectChildrenOnly)
                : nullptr;
}

void PVShareController::showBalloon(const QString& message) {
  if (!_services.hub) {
    OV_LOG_ERROR_LINE("Balloon without a hub: {0}\n", message.toStdString());
    return;
  }
  Q_EMIT _services.hub->showTrayBaloon(std::string(), message.toStdString(), true);
}

void PVShareController::openFor(const pv::PVRecordPath& item) {
  if (item.isRoot()) return;
  try {
    const ov::fs::OVPath parent = item.parent().toRelative();
    const QString name = QString::fromStdString(item.name());
    // The folder is listed only when the window shows another one; the row search below then runs
    // on the new rows.
    if (parent.toString() != _viewModel->path().toString()) {
      if (!_loadFolder) throw ov::OVNullPointerException(0);
      _loadFolder(parent, name);
    }
    const QString wanted = QString::fromStdString(item.text());
    const int row = _viewModel->list()->findIndex([&wanted](QObject* object) {
      auto* candidate = qobject_cast<PVDataModelItem*>(object);
      return candidate && candidate->filePath() == wanted;
    });
    if (row >= 0) {
      openShareDialog(qobject_cast<PVDataModelItem*>(_viewModel->list()->get(row)));
    }
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Share request failed: {0}\n", error.what());
  }
}

void PVShareController::openShareDialog(PVDataModelItem* item) {
  if (!item) return;
  // An open dialog is closed before anything else, since the lookup by name expects a single one
  // and _dialogItem is about to be overwritten.
  onDialogClosed();
  const int row = _viewModel->rowOf(item->filePath());
  // The list's shared holder is taken only when the row at that path is this very object;
  // otherwise another object would be kept alive in its place. With an empty holder, applyAcl does
  // not redraw the dialog.
  _dialogItem = row >= 0 && _viewModel->list()->get(row) == item ? _viewModel->list()->holderAt(row)
                                                                 : std::shared_ptr<QObject>();
  QQmlComponent component(_engine, QUrl(QStringLiteral("qrc:/qml/ShareDialog.qml")));
  // beginCreate builds the object but holds back its completion until completeCreate, which leaves
  // room to set the initial properties and connect the signals.
  QObject* object = component.isError() ? nullptr : component.beginCreate(_engine->rootContext());
  if (!object) {
    OV_LOG_ERROR_LINE("error loading ShareDialog: {0}\n", component.errorString().toStdString());
    return;
  }
  // The dialog's view model lives and dies with it.
  auto* model = new PVShareDialogModel(object);
  component.setInitialProperties(object,
                                 {{QStringLiteral("sharedFile"), QVariant::fromValue(item)},
                                  {QStringLiteral("viewModel"), QVariant::fromValue(model)}});
  object->setParent(this);
  auto* dialog = qobject_cast<QWindow*>(object);
  if (!dialog) {
    // A creation that was begun has to be completed, even for an object that is deleted right
    // after.
    component.completeCreate();
    delete object;
    return;
  }
  dialog->setObjectName(kDialogName);
  // Connected before the dialog completes: it asks for the access list then.
  using M = PVShareDialogModel;
  connect(model, &M::windowClosing, this, &PVShareController::onDialogClosed);
  connect(model, &M::emailAdded, this, &PVShareController::onSharedEmailAdded);
  connect(model, &M::permissionChanged, this, &PVShareController::onSharedPermissionChanged);
  connect(model, &M::loadPermissions, this, &PVShareController::onSharedLoadPermissions);
  component.completeCreate();
  // Placed before show(), so the window first appears where it belongs.
  PVWindowPlacement::centre(dialog);
  PVWindowPlacement::keepOnScreen(dialog);
  dialog->raise();
  dialog->requestActivate();
  dialog->show();
}

void PVShareController::onDialogClosed() {
  QWindow* dialog = shareDialog();
  if (!dialog) return;
  // The window lives on until its deferred deletion, so the model's signals are cut here to keep a
  // late request or a second windowClosing from reaching the controller.
  if (PVShareDialogModel* model = dialogModel()) disconnect(model, nullptr, this, nullptr);
  // Without its parent the dialog is no longer found by shareDialog(), so a new one can open under
  // the same name at once.
  dialog->setParent(nullptr);
  // Deletion is deferred because this slot may be running inside a signal of the dialog's own
  // model.
  dialog->deleteLater();
  // The dialog still names the item until it is gone.
  QObject* held = _dialogItem.get();
  auto holder = std::move(_dialogItem);
  _dialogItem.reset();
  // The lambda does nothing when called. Its captured copy of the holder keeps the item alive
  // until the connection goes away with the dialog.
  if (held) connect(dialog, &QObject::destroyed, held, [holder]() {});
}

void PVShareController::applyAcl(const pv::PVACLList& list, bool final, bool busy) {
  const QString path = itemPathOf(list);
  if (path.isEmpty()) return;
  const int row = _viewModel->list()->findIndex([&path](QObject* object) {
    auto* item = qobject_cast<PVDataModelItem*>(object);
    return item && item->filePath() == path;
  });
  // A list for an item that is not among the current rows is dropped, and an open dialog is not
  // updated either.
  if (row < 0) return;
  auto* item = qobject_cast<PVDataModelItem*>(_viewModel->list()->get(row));
  OV_LOG_INFO_LINE("Access list of '{0}' ({1}): {2} users\n",
                   QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).toStdString(),
                   final ? "final" : "preview", list.users.size());
  QList<PVGenericListModel::Holder> rows;
  // buildShareRows returns bare new objects; wrapping them in holders lets the row's item and the
  // dialog's older item share the same rows.
  for (PVShareModelItem* share : buildShareRows(list, *item)) {
    rows << PVGenericListModel::share(share);
  }
  // Only the dialog of this very folder is redrawn: a list for another folder must not
  // unlock or reload a dialog it does not belong to.
  PVShareDialogModel* dialog = dialogModel();
  auto* shown = qobject_cast<PVDataModelItem*>(_dialogItem.get());
  // All three must hold: a dialog is open, its item is held, and the paths are equal. Otherwise
  // the steps below touch only the list row.
  if (!dialog || !shown || shown->filePath() != path) {
    dialog = nullptr;
    shown = nullptr;
  }
  // After a new listing the dialog may show an older item of the same folder.
  if (shown == item) shown = nullptr;
  if (final) {
    if (dialog) {
      // The dialog drops its rows before setSharedWith replaces the objects behind them, and reads
      // them again only after the new ones are set.
      dialog->clearRows();
      // A final list only grants the right; withdrawing it is left to the preview branch.
      if (sharingAllowed(list, *item, _accountName)) dialog->setSharingAllowed(true);
    }
    // An empty allUsers keeps the users the item already has.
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
    if (dialog) dialog->reloadRows(false);
  } else {
    if (dialog) {
      dialog->clearRows();
      // Locked while the preview is shown; only a later final list can unlock it.
      dialog->setSharingAllowed(false);
    }
    item->setSharedWith(rows);
    if (shown) shown->setSharedWith(rows);
    if (dialog) dialog->reloadRows(busy);
  }
  const QModelIndex changed = _viewModel->list()->index(row, 0);
  // The item was changed in place, which the list does not notice by itself, so views are told
  // that this one role of this one row is new.
  Q_EMIT _viewModel->list()->dataChanged(changed, changed,
                                         {_viewModel->list()->role("sharedWith")});
}

void PVShareController::onAclChange(pv::PVACLList acl) { applyAcl(acl, true, false); }

void PVShareController::onAclPreview(pv::PVACLList acl, bool busy) { applyAcl(acl, false, busy); }

void PVShareController::onAclChangeError(std::string path) {
  OV_LOG_INFO_LINE("Access change refused for '{0}'\n", path);
  showBalloon(tr("Permission change was not succesful"));
  // The path is not compared with the dialog's item. Rereading shows what that item's sharedWith
  // holds, in place of what the user picked.
  if (PVShareDialogModel* dialog = dialogModel()) {
    dialog->clearRows();
    dialog->reloadRows(false);
  }
}

void PVShareController::onAclLoadError(std::string) {
  PVShareDialogModel* dialog = dialogModel();
  // Unlike a refused change, a failed load is reported only while a dialog is open.
  if (!dialog) return;
  showBalloon(tr("Permissions load fail."));
  dialog->clearRows();
  dialog->reloadRows(false);
}

void PVShareController::onSharedLoadPermissions(QString path, bool isOwner) {
  try {
    // The call returns no list; the answer comes later through the acl signals.
    aclManager().getACLUsers(path.toStdString(), isOwner, true, true);
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Access list request failed: {0}\n", error.what());
  }
}

void PVShareController::onSharedEmailAdded(QString path, bool isOwner, QString email,
                                           int permission) {
  try {
    // The dialog speaks in levels and the manager in flags, so the level is converted here.
    aclManager().addACL(path.toStdString(), isOwner, email.toStdString(),
                        PVShareModelItem::toFlag(permission));
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Access change failed: {0}\n", error.what());
  }
}

void PVShareController::onSharedPermissionChanged(QString path, bool isOwner, QString email,
                                                  int permission) {
  try {
    // Remove is a level in the dialog but a separate call on the manager, so it is sorted out
    // before toFlag.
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
