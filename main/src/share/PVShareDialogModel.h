#pragma once

#include <QObject>
#include <QString>

namespace pv {
namespace ui {

// What ShareDialog.qml sees as "viewModel": one per open dialog, made by the share
// controller with the dialog and deleted with it. The dialog passes what the user asks
// for on as the request signals; the controller sets whether the user may change the
// list (sharingAllowed, false until it says so) and tells the dialog when to drop its
// rows and when to read them again from its item.
//
// GUI thread only. The setter signals only a change.
class PVShareDialogModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool sharingAllowed READ sharingAllowed NOTIFY sharingAllowedChanged)

 public:
  explicit PVShareDialogModel(QObject* parent = nullptr) : QObject(parent) {}

  bool sharingAllowed() const { return _sharingAllowed; }
  void setSharingAllowed(bool allowed);
  // Tells the dialog to drop its rows (rowsCleared).
  void clearRows() { Q_EMIT rowsCleared(); }
  // Tells the dialog to read its rows again (rowsReloaded).
  void reloadRows(bool busy) { Q_EMIT rowsReloaded(busy); }

 Q_SIGNALS:
  void sharingAllowedChanged();
  // To the dialog: its rows go (an open e-mail entry is emptied with them).
  void rowsCleared();
  // To the dialog: its rows are read again from its item's sharedWith; the spinner
  // shows while `busy`.
  void rowsReloaded(bool busy);

  // From the dialog: the item's access list is wanted (`fileid` and `isOwner` are the
  // item's).
  void loadPermissions(QString fileid, bool isOwner);
  // From the dialog: `email` is to get `permission` (a PVShareModelItem level).
  void emailAdded(QString fileid, bool isOwner, QString email, int permission);
  // From the dialog: a shown row's level changed to `permission` (Remove: the user goes).
  void permissionChanged(QString fileid, bool isOwner, QString email, int permission);
  // From the dialog: the user closed it.
  void windowClosing();

 private:
  bool _sharingAllowed = false;
};

}  // namespace ui
}  // namespace pv
