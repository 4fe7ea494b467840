/*
 * Keeps one access-list row's texts and level for QML, and translates the level to and from the
 * numeric access flags.
 */
#include "models/PVShareModelItem.h"

void PVShareModelItem::setName(const QString& value) {
  if (_name == value) return;
  _name = value;
  Q_EMIT nameChanged(_name);
}

void PVShareModelItem::setEmail(const QString& value) {
  if (_email == value) return;
  _email = value;
  Q_EMIT emailChanged(_email);
}

void PVShareModelItem::setAvatar(const QString& value) {
  if (_avatar == value) return;
  _avatar = value;
  Q_EMIT avatarChanged(_avatar);
}

void PVShareModelItem::setPermission(PVSharePermission value) {
  if (_permission == value) return;
  _permission = value;
  Q_EMIT permissionChanged(_permission);
}

PVShareModelItem::PVSharePermission PVShareModelItem::fromFlags(int32_t flags) {
  // The number is compared whole, not bit by bit: 2 gives Write, but 6 (2 and 4 together) matches
  // no case and gives Read.
  switch (flags) {
    case 2:
      return PVSharePermissionWrite;
    case 4:
      return PVSharePermissionAll;
    case 8:
      return PVSharePermissionFull;
    default:
      return PVSharePermissionRead;
  }
}

int32_t PVShareModelItem::toFlag(int permission) {
  switch (permission) {
    case PVSharePermissionWrite:
      return 2;
    case PVSharePermissionAll:
      return 4;
    case PVSharePermissionFull:
      return 8;
    // Owner and Remove have no flag of their own and come out as 1, the same as Read.
    default:
      return 1;
  }
}
