/*
 * Turns the record of a synchronised file or folder into the values a list row shows. The
 * constructors store the record's values and create two child lists; the file name, the age and
 * size texts and the icon addresses are worked out from them on reading. The record constructor
 * may run on a worker thread and hands the finished object to the GUI thread, so an icon that
 * needs the system's provider waits for its first read there. The sync folder comes from one
 * process-wide source, which must be set before picture items are built.
 */
#include "models/PVDataModelItem.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QMimeDatabase>
#include <QPixmap>
#include <QSet>
#include <QStandardPaths>
#include <QTimeZone>

#include "models/PVGenericListModel.h"
#include "models/PVListFilter.h"
#include "models/PVSuggestionItem.h"
#include "modules/core/src/common/PVFile.h"
#include "runtime/base/OVException.h"

namespace {

// The record's form ("\" between names) as a path of this system.
QString localForm(const QString& recordPath) {
  QString path = recordPath;
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));
  return path;
}

bool endsWithAny(const QString& text, std::initializer_list<const char*> endings) {
  for (const char* ending : endings) {
    if (text.endsWith(QLatin1String(ending))) return true;
  }
  return false;
}

bool containsAny(const QString& text, std::initializer_list<const char*> parts) {
  for (const char* part : parts) {
    if (text.contains(QLatin1String(part))) return true;
  }
  return false;
}

const QSet<QString>& pictureSuffixes() {
  static const QSet<QString> suffixes{QStringLiteral("png"),  QStringLiteral("jpg"),
                                      QStringLiteral("jpeg"), QStringLiteral("bmp"),
                                      QStringLiteral("gif"),  QStringLiteral("webp")};
  return suffixes;
}

// A function-local static is constructed at the first call, so the source can be set or read at
// any point of program start.
PVDataModelItem::SyncFolderSource& syncFolderSource() {
  static PVDataModelItem::SyncFolderSource source;
  return source;
}

// Callers treat the exception differently: the record constructor lets it through for a picture,
// while computeSystemIcon catches it and goes by the name.
std::string syncFolder() {
  const PVDataModelItem::SyncFolderSource& source = syncFolderSource();
  if (!source) throw ov::OVException("Getting uninitilized runtime from AppDelegate!", 0);
  return source();
}

}  // namespace

PVDataModelItem::PVDataModelItem(QQuickItem* parent) : QQuickItem(parent) { createLists(); }

PVDataModelItem::PVDataModelItem(const pv::PVFile& file, bool isOwner, double syncPercent,
                                 int syncState)
    : _isOwner(isOwner), _syncState(syncState), _syncPercent(syncPercent) {
  _name = QString::fromStdString(pv::PVFile::relativePath(file.path).getFileName());
  _filePath = QString::fromStdString(file.path);
  _fileId = QString::fromStdString(file.dir + file.itemId);
  _fileSize = file.size;
  _owner = QString::fromStdString(file.collectionOwner);
  _shareUrl = QString::fromStdString(file.shareLink);
  _displayName = QString::fromStdString(file.displayName);
  _lastSynced = QDateTime::fromString(QString::fromStdString(file.modified),
                                      QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  // The parsed text counts as local time at first. Setting the zone keeps the clock reading, so
  // 10:00:00 becomes 10:00:00 UTC; converting instead would shift it and falsify the age in
  // modifiedBefore.
  if (_lastSynced.isValid()) _lastSynced.setTimeZone(QTimeZone::utc());
  if (file.isDirectory) {
    _fileType = PVFileTypeDirectory;
    // Marks the icon as settled with an empty URL, so systemIconUrl does not ask the icon provider
    // about folders.
    _systemIconDone = true;
  } else {
    _fileType = detectFileType(_name);
    // The suffix is lowered before the look-up, so "A.JPG" matches "jpg".
    if (pictureSuffixes().contains(QFileInfo(_name).suffix().toLower())) {
      // The picture is its own icon.
      const QString syncPath = QString::fromStdString(syncFolder());
      // The two parts are joined without a separator, so one of them has to supply it.
      _systemIconUrl = QUrl::fromLocalFile(syncPath + localForm(_filePath));
      _systemIconDone = true;
    }
  }
  createLists();
  // Comes after createLists because moveToThread takes an object's children along; lists created
  // later would belong to the building thread.
  toGuiThread();
}

PVDataModelItem::PVDataModelItem(const QString& path, const QString& fileId, float syncPercent,
                                 const QDateTime& lastSynced)
    : _name(path),
      _filePath(path),
      _fileId(fileId),
      _fileType(PVFileTypeDirectory),
      _systemIconDone(true),
      _syncPercent(syncPercent),
      _lastSynced(lastSynced) {
  createLists();
}

// The copy has no parent, so its creator has to manage its lifetime. The icon counts as done,
// which makes systemIconUrl return an empty URL here instead of computing one.
PVDataModelItem::PVDataModelItem(const PVDataModelItem& other)
    : QQuickItem(nullptr),
      _filePath(other._filePath),
      _fileId(other._fileId),
      _isOwner(other._isOwner),
      _fileType(other._fileType),
      _syncState(other.property("syncState").toInt()),
      _systemIconDone(true),
      _syncPercent(other.property("syncPercent").toDouble()),
      _lastSynced(other._lastSynced),
      _fileSize(other._fileSize),
      _owner(other._owner),
      _shareUrl(other._shareUrl) {
  // Set in the body because filename() reads _filePath and _fileType, which are declared after
  // _name and so are not yet initialised when _name is.
  _name = filename();
  createLists();
}

PVDataModelItem::~PVDataModelItem() = default;

// Each constructor has to call this: setSharedWith and setUsers use the lists without a null
// check. As children, both are deleted with the item.
void PVDataModelItem::createLists() {
  _sharedWith = new pv::ui::PVGenericListModel(this);
  _users = new PVListFilter(this);
}

// Qt lets an object be moved only from the thread it lives in and only without a parent. Both hold
// when the record constructor calls this. Without an application object the item stays where it
// was built.
void PVDataModelItem::toGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app && thread() != app->thread()) moveToThread(app->thread());
}

QString PVDataModelItem::fileparent() const { return QFileInfo(localForm(_filePath)).dir().path(); }

// A folder's path ends in a separator, so its last part as a file name would be empty. Taking the
// directory instead turns "\a\b\" into "/a/b" and then "b", while the file "\a\c.txt" gives
// "c.txt".
QString PVDataModelItem::filename() const {
  const QFileInfo info(localForm(_filePath));
  if (_fileType == PVFileTypeDirectory) return info.dir().dirName();
  return info.fileName();
}

void PVDataModelItem::setSyncFolderSource(SyncFolderSource source) {
  syncFolderSource() = std::move(source);
}

// Matching by extension never opens the file, so the name is enough even if nothing is on disk.
int PVDataModelItem::detectFileType(const QString& name) {
  static const QMimeDatabase database;
  const QString mime = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
  if (mime.startsWith(QLatin1String("image/"))) return PVFileTypePhoto;
  if (mime.startsWith(QLatin1String("audio/"))) return PVFileTypeMusic;
  if (mime.startsWith(QLatin1String("video/"))) return PVFileTypeMovie;
  if (mime.startsWith(QLatin1String("text/"))) {
    // Source code also has a text MIME type, so the name's ending separates the two: "main.cpp"
    // becomes code, "notes.txt" text.
    return endsWithAny(name, {".c", ".cpp", ".h", ".hpp", ".mm", ".cs", ".pas"}) ? PVFileTypeCode
                                                                                 : PVFileTypeText;
  }
  if (mime.startsWith(QLatin1String("application/"))) {
    if (mime.endsWith(QLatin1String("msword")) ||
        containsAny(mime,
                    {"/vnd.ms-word", "/vnd.openxmlformats-officedocument.wordprocessingml"})) {
      return PVFileTypeDoc;
    }
    if (containsAny(mime, {"/vnd.ms-excel", "/vnd.openxmlformats-officedocument.spreadsheetml"})) {
      return PVFileTypeExcel;
    }
    if (containsAny(mime,
                    {"/vnd.ms-powerpoint", "/vnd.openxmlformats-officedocument.presentationml"})) {
      return PVFileTypePowerpoint;
    }
    // The leading slash anchors the whole subtype: "/zip" matches "application/zip" but not a
    // longer subtype that merely ends in "zip".
    if (endsWithAny(mime, {"/zip", "/gzip", "/x-rar-compressed", "/arj", "/x-compressed"})) {
      return PVFileTypeCompressed;
    }
  }
  // Names with an unknown extension end here too, as Qt reports "application/octet-stream" for
  // them.
  return PVFileTypeOther;
}

QUrl PVDataModelItem::fileTypeIconUrl(int type) {
  // Indexed by PVFileType, so the 18 entries must keep the order of the enum's values 0 to 17. For
  // example, 9 picks "page_code.svg", while -1 or 18 falls back to "page.svg".
  static const char* const kIcons[] = {
      "application.svg", "image_vector.svg", "movie.svg",    "music.svg",           "oo_calc.svg",
      "oo_doc.svg",      "package.svg",      "page.svg",     "page_acrobat.svg",    "page_code.svg",
      "page_excel.svg",  "page_flash.svg",   "page_php.svg", "page_powerpoint.svg", "page_text.svg",
      "photo.svg",       "usersuit.svg",     "directory.svg"};
  const char* icon = type >= 0 && type <= PVFileTypeDirectory ? kIcons[type] : "page.svg";
  return QUrl(QStringLiteral("qrc:/qml/images/filetypes/") + QString::fromLatin1(icon));
}

QString PVDataModelItem::iconCacheFile(const QString& cacheFolder, const QString& filePath,
                                       const QString& name) {
  // The hash gives a fixed-length name without separators, whatever the path contains. The size is
  // part of the key, so change it together with the pixmap size in computeSystemIcon, or old
  // images would be reused.
  const QByteArray key = (filePath + QLatin1Char('|') + name + QStringLiteral("|36x36")).toUtf8();
  return cacheFolder + QLatin1Char('/') +
         QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex()) +
         QStringLiteral(".png");
}

// Off the GUI thread this returns what is stored and leaves the flag unset, so a later GUI read
// still computes the icon. There the flag is set even for an empty result, so a failure is not
// retried.
QUrl PVDataModelItem::systemIconUrl() const {
  if (!_systemIconDone && QCoreApplication::instance() &&
      QThread::currentThread() == QCoreApplication::instance()->thread()) {
    _systemIconUrl = computeSystemIcon();
    _systemIconDone = true;
  }
  return _systemIconUrl;
}

QUrl PVDataModelItem::computeSystemIcon() const {
  QFileIconProvider provider;
  QString target;
  try {
    const QString syncPath = QString::fromStdString(syncFolder());
    target = syncPath + localForm(_filePath);
  } catch (...) {
    // Without a runtime the icon goes by the name.
  }
  // A file that is not on disk gets an icon by its name alone.
  const QIcon icon = !target.isEmpty() && QFileInfo::exists(target)
                         ? provider.icon(QFileInfo(target))
                         : provider.icon(QFileInfo(_name));
  const QPixmap pixmap = icon.pixmap(36, 36, QIcon::Normal, QIcon::Off);
  if (pixmap.isNull()) return QUrl();
  const QString cacheRoot = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  if (cacheRoot.isEmpty()) return QUrl();
  const QString folder = cacheRoot + QStringLiteral("/pv_file_icons");
  QDir().mkpath(folder);
  const QString file = iconCacheFile(folder, _filePath, _name);
  // An image already in the cache is kept, so the icon first saved for this path and name stays in
  // use.
  if (!QFileInfo::exists(file)) pixmap.save(file, "PNG");
  return QUrl::fromLocalFile(file);
}

// Whole units are rounded down: 3599 gives 59 minutes, 7200 gives 2 hours and 863999 gives 9 days;
// from 864000, ten days, the date is shown. A negative age, from a time ahead of this clock, reads
// "Now".
QString PVDataModelItem::relativeTimeText(qint64 s, const QDateTime& time) {
  if (s <= 4) return tr("Now");
  if (s < 60) return tr("%n seconds(s) ago", nullptr, int(s));
  if (s < 3600) return tr("%n minute(s) ago", nullptr, int(s / 60));
  if (s < 86400) return tr("%n hour(s) ago", nullptr, int(s / 3600));
  if (s < 864000) return tr("%n day(s) ago", nullptr, int(s / 86400));
  return QLocale::system().toString(time.toLocalTime(), QLocale::ShortFormat);
}

QString PVDataModelItem::modifiedBefore() const {
  // A time that could not be read has no age to tell.
  if (!_lastSynced.isValid()) return QString();
  return relativeTimeText(_lastSynced.secsTo(QDateTime::currentDateTimeUtc()), _lastSynced);
}

QString PVDataModelItem::sizeText(qint64 bytes) {
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  float x = float(bytes);
  int unit = 0;
  // 1536 is divided once, giving 1.5 and "kB". The limit on unit keeps the index inside kUnits, so
  // larger sizes stay in TB.
  while (x >= 1024.0f && unit < 4) {
    x /= 1024.0f;
    ++unit;
  }
  return QString::number(double(x), 'f', 2) + QLatin1Char(' ') + QString::fromLatin1(kUnits[unit]);
}

QString PVDataModelItem::sizeTxt() const {
  if (isDirectory() || _syncState == PVSyncStateBlockedForSync) return QString();
  return sizeText(_fileSize);
}

// Like the setters below, returns early for an equal value, so repeated updates do not wake
// bindings, and stores before emitting, so that handlers read the new value.
void PVDataModelItem::setSyncState(int state) {
  if (_syncState == state) return;
  _syncState = state;
  Q_EMIT syncStateChanged();
}

void PVDataModelItem::setSyncPercent(double percent) {
  if (_syncPercent == percent) return;
  _syncPercent = percent;
  Q_EMIT syncPercentChanged();
}

void PVDataModelItem::setLastSynced(const QDateTime& time) {
  if (_lastSynced == time) return;
  _lastSynced = time;
  Q_EMIT lastSyncedChanged();
}

void PVDataModelItem::setFileSize(qint64 size) {
  if (_fileSize == size) return;
  _fileSize = size;
  // The size text is derived from this value and has its own signal, so both must be emitted.
  Q_EMIT fileSizeChanged();
  Q_EMIT sizeTxtChanged();
}

void PVDataModelItem::setOwner(const QString& owner) {
  if (_owner == owner) return;
  _owner = owner;
  Q_EMIT ownerChanged();
}

void PVDataModelItem::setShareUrl(const QString& url) {
  if (_shareUrl == url) return;
  _shareUrl = url;
  Q_EMIT shareUrlChanged();
}

// The list object stays the same and only its rows change, so pointers from sharedWith() remain
// valid.
void PVDataModelItem::setSharedWith(const QList<QObject*>& rows) {
  _sharedWith->clear();
  for (QObject* row : rows) _sharedWith->append(row);
  Q_EMIT sharedWithChanged();
}

void PVDataModelItem::setSharedWith(const QList<pv::ui::PVGenericListModel::Holder>& rows) {
  _sharedWith->clear();
  for (const auto& row : rows) _sharedWith->append(row);
  Q_EMIT sharedWithChanged();
}

// The comparison includes the order of the users. As _usersList starts empty, a first call with no
// users returns here and usersModel() stays null.
void PVDataModelItem::setUsers(const QList<QPair<QString, QString>>& users) {
  if (users == _usersList) return;
  _usersList = users;
  auto* model = new pv::ui::PVGenericListModel(&PVSuggestionItem::staticMetaObject, this);
  for (const auto& [email, display] : users) {
    // The model is the parent of its rows, so they go when it is deleted.
    auto* item = new PVSuggestionItem(model);
    item->setFirst(email);
    item->setSecond(display);
    item->setFilterString(email + QLatin1Char(' ') + display);
    model->append(item);
  }
  // The filter moves to the new model before the old one is released. The role numbers are then
  // looked up in the new model, since they belong to it.
  _users->setSourceModel(model);
  _users->setRoles(model->role("filterString"), model->role("first"), model->role("second"));
  // Deletion waits for the event loop, so code still running on the old model in this call chain
  // does not lose it.
  if (_usersModel) _usersModel->deleteLater();
  _usersModel = model;
  Q_EMIT usersChanged();
}
