#pragma once

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QQuickItem>
#include <QString>
#include <QThread>
#include <QUrl>
#include <functional>
#include <string>

#include "models/PVGenericListModel.h"
#include "models/PVListFilter.h"
#include "runtime/base/OVSharedPtr.h"

namespace pv {
struct PVFile;
}

// What the windows show of one synchronised file or folder: the main window's list, the
// tray's recent files and the share dialog. Built from the core's file record, plus its
// kind and icon, a system icon, a relative "modified" text, a size text, the users it is
// shared with and a filterable list of users to share it with.
//
// Items may be built on any thread (the core listener builds them on core threads); they
// move to the GUI thread at once and are read and changed there only. filePath, in the
// record's own form ("\" between names, a folder ends in "\"), identifies an item in
// every list.
class PVDataModelItem : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QString filePath READ filePath CONSTANT)
  Q_PROPERTY(QString fileparent READ fileparent CONSTANT)
  Q_PROPERTY(QString filename READ filename CONSTANT)
  Q_PROPERTY(QString fileid READ fileid CONSTANT)
  Q_PROPERTY(bool isOwner READ isOwner CONSTANT)
  Q_PROPERTY(PVFileType fileType READ fileType CONSTANT)
  Q_PROPERTY(QUrl fileTypeUrl READ fileTypeUrl CONSTANT)
  Q_PROPERTY(QUrl systemIconUrl READ systemIconUrl CONSTANT)
  Q_PROPERTY(bool isDirectory READ isDirectory CONSTANT)
  Q_PROPERTY(PVSyncState syncState READ syncState NOTIFY syncStateChanged)
  Q_PROPERTY(float syncPercent READ syncPercent WRITE setSyncPercentF NOTIFY syncPercentChanged)
  Q_PROPERTY(QDateTime lastSynced READ lastSynced NOTIFY lastSyncedChanged)
  Q_PROPERTY(QString modifiedBefore READ modifiedBefore)
  Q_PROPERTY(qint64 fileSize READ fileSize NOTIFY fileSizeChanged)
  Q_PROPERTY(QString sizeTxt READ sizeTxt NOTIFY sizeTxtChanged)
  Q_PROPERTY(pv::ui::PVGenericListModel* sharedWith READ sharedWith NOTIFY sharedWithChanged)
  Q_PROPERTY(QString owner READ owner NOTIFY ownerChanged)
  Q_PROPERTY(QString shareUrl READ shareUrl NOTIFY shareUrlChanged)
  Q_PROPERTY(QString displayName READ displayName CONSTANT)
  Q_PROPERTY(PVListFilter* users READ users NOTIFY usersChanged)

 public:
  enum PVFileType {
    PVFileTypeApplication = 0,
    PVFileTypeImageVector = 1,
    PVFileTypeMovie = 2,
    PVFileTypeMusic = 3,
    PVFileTypeCalc = 4,
    PVFileTypeDoc = 5,
    PVFileTypeCompressed = 6,
    PVFileTypeOther = 7,
    PVFileTypePdf = 8,
    PVFileTypeCode = 9,
    PVFileTypeExcel = 10,
    PVFileTypeFlash = 11,
    PVFileTypePhp = 12,
    PVFileTypePowerpoint = 13,
    PVFileTypeText = 14,
    PVFileTypePhoto = 15,
    PVFileTypeUsersuit = 16,
    PVFileTypeDirectory = 17,
  };
  Q_ENUM(PVFileType)
  enum PVSyncState {
    PVSyncStateSynced = 0,
    PVSyncStateSyncing = 1,
    PVSyncStateWaitForSync = 2,
    PVSyncStateBlockedForSync = 3,
  };
  Q_ENUM(PVSyncState)

  // For QML: empty, owned by the user, synced, no users.
  explicit PVDataModelItem(QQuickItem* parent = nullptr);
  // From a record. For a picture file the system icon is the picture in the sync folder,
  // which needs the runtime's settings: throws ov::OVException "Getting uninitilized
  // runtime from AppDelegate!" without a runtime. Any thread.
  PVDataModelItem(const pv::PVFile& file, bool isOwner, double syncPercent, int syncState);
  // The entry that leads to a parent folder.
  PVDataModelItem(const QString& path, const QString& fileId, float syncPercent,
                  const QDateTime& lastSynced);
  // A copy of the identity and values (not of the user lists or the system icon).
  PVDataModelItem(const PVDataModelItem& other);
  ~PVDataModelItem() override;

  QString filePath() const { return _filePath; }
  QString fileparent() const;
  QString filename() const;
  QString fileid() const { return _fileId; }
  bool isOwner() const { return _isOwner; }
  PVFileType fileType() const { return static_cast<PVFileType>(_fileType); }
  QUrl fileTypeUrl() const { return fileTypeIconUrl(_fileType); }
  // Computed on the GUI thread at the first read (the icon provider needs it).
  QUrl systemIconUrl() const;
  bool isDirectory() const { return _fileType == PVFileTypeDirectory; }
  PVSyncState syncState() const { return static_cast<PVSyncState>(_syncState); }
  float syncPercent() const { return float(_syncPercent); }
  QDateTime lastSynced() const { return _lastSynced; }
  QString modifiedBefore() const;
  qint64 fileSize() const { return _fileSize; }
  QString sizeTxt() const;
  pv::ui::PVGenericListModel* sharedWith() const { return _sharedWith; }
  QString owner() const { return _owner; }
  QString shareUrl() const { return _shareUrl; }
  QString displayName() const { return _displayName; }
  PVListFilter* users() const { return _users; }
  pv::ui::PVGenericListModel* usersModel() const { return _usersModel; }
  const QString& name() const { return _name; }

  // Each stores a differing value, then emits its signal(s).
  void setSyncState(int state);
  void setSyncPercent(double percent);
  void setSyncPercentF(float percent) { setSyncPercent(percent); }
  void setLastSynced(const QDateTime& time);
  void setFileSize(qint64 size);
  void setOwner(const QString& owner);
  void setShareUrl(const QString& url);
  // Always replaces the rows and emits sharedWithChanged.
  void setSharedWith(const QList<QObject*>& rows);
  // The same with rows the list shares (each deleted with its last holder).
  void setSharedWith(const QList<pv::ui::PVGenericListModel::Holder>& rows);
  // The users to share with (e-mail, display name); nothing happens for the same list.
  void setUsers(const QList<QPair<QString, QString>>& users);

  // The type of a file by its name (MIME type by extension).
  // Where the items find the sync folder (the picture previews and system icons): the
  // application object installs its runtime's; without one the look-up throws
  // ov::OVException "Getting uninitilized runtime from AppDelegate!". Any thread.
  using SyncFolderSource = std::function<std::string()>;
  static void setSyncFolderSource(SyncFolderSource source);
  static int detectFileType(const QString& name);
  // "qrc:/qml/images/filetypes/<icon>.svg"; "page.svg" for an unknown type.
  static QUrl fileTypeIconUrl(int type);
  // "Now", "5 seconds(s) ago", ..., or the short date and time, for `seconds` ago.
  static QString relativeTimeText(qint64 seconds, const QDateTime& time);
  // "1023.00 B", "1.50 kB", ..., "2048.00 TB".
  static QString sizeText(qint64 bytes);
  // The cached icon file of `filePath` (record form) and `name` under `cacheFolder`.
  static QString iconCacheFile(const QString& cacheFolder, const QString& filePath,
                               const QString& name);

 Q_SIGNALS:
  void syncStateChanged();
  void syncPercentChanged();
  void lastSyncedChanged();
  void fileSizeChanged();
  void sizeTxtChanged();
  void sharedWithChanged();
  void ownerChanged();
  void shareUrlChanged();
  void usersChanged();

 private:
  void createLists();
  void toGuiThread();
  QUrl computeSystemIcon() const;

  QString _name;
  QString _filePath;
  QString _fileId;
  bool _isOwner = true;
  int _fileType = 0;
  int _syncState = 0;
  mutable QUrl _systemIconUrl;
  mutable bool _systemIconDone = false;
  double _syncPercent = 0;
  QDateTime _lastSynced;
  qint64 _fileSize = 0;
  QString _owner;
  QString _shareUrl;
  QString _displayName;
  pv::ui::PVGenericListModel* _sharedWith = nullptr;  // Qt child
  pv::ui::PVGenericListModel* _usersModel = nullptr;  // Qt child, from the first setUsers
  QList<QPair<QString, QString>> _usersList;
  PVListFilter* _users = nullptr;  // Qt child
};

namespace pv {
namespace ui {

// Frees an item on its own (GUI) thread, whichever thread dropped the last holder.
struct PVDataModelItemRelease {
  static void release(PVDataModelItem* item) {
    if (!item) return;
    if (item->thread() == QThread::currentThread()) {
      delete item;
    } else {
      item->deleteLater();
    }
  }
};

// The holder the item signals carry; every receiver shares the item.
using PVDataModelItemPtr =
    ov::OVSharedPtr<PVDataModelItem, ov::OVReferenceCounter, PVDataModelItemRelease>;

}  // namespace ui
}  // namespace pv
