#pragma once

#include <QQuickItem>
#include <QString>
#include <cstdint>

// One user row of a folder's access list as the share dialog shows it: name, e-mail,
// avatar (an image source text, empty for none) and the access level. A new row has
// empty texts and Read. Setters store and signal only a changed value. GUI thread.
class PVShareModelItem : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
  Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
  Q_PROPERTY(QString avatar READ avatar WRITE setAvatar NOTIFY avatarChanged)
  Q_PROPERTY(
      PVSharePermission permission READ permission WRITE setPermission NOTIFY permissionChanged)

 public:
  enum PVSharePermission {
    PVSharePermissionRead = 0,
    PVSharePermissionWrite = 1,
    PVSharePermissionAll = 2,
    PVSharePermissionOwner = 3,
    PVSharePermissionRemove = 4,
    PVSharePermissionFull = 5,
  };
  Q_ENUM(PVSharePermission)

  explicit PVShareModelItem(QQuickItem* parent = nullptr) : QQuickItem(parent) {}

  QString name() const { return _name; }
  QString email() const { return _email; }
  QString avatar() const { return _avatar; }
  PVSharePermission permission() const { return _permission; }
  void setName(const QString& value);
  void setEmail(const QString& value);
  void setAvatar(const QString& value);
  void setPermission(PVSharePermission value);

  // The level a row shows for the sharing manager's access flags (1 read, 2 write,
  // 4 all, 8 full); any other flag set shows as Read.
  static PVSharePermission fromFlags(int32_t flags);
  // The flag the dialog sends for a level: Write 2, All 4, Full 8, anything else 1.
  static int32_t toFlag(int permission);

 Q_SIGNALS:
  void nameChanged(QString value);
  void emailChanged(QString value);
  void avatarChanged(QString value);
  void permissionChanged(PVShareModelItem::PVSharePermission value);

 private:
  QString _name;
  QString _email;
  QString _avatar;
  PVSharePermission _permission = PVSharePermissionRead;
};
