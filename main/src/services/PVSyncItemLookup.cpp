/*
 * Decides whether a path given from outside names an item of the sync folder, and turns it into a
 * record path. Both public lookups run the same check and differ in what they take from it: the
 * canonical path, or the record with the refusal's text. The tests go from cheap to costly, and
 * each relies on the ones before it.
 */
#include "services/PVSyncItemLookup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "platform/PVRealFiles.h"
#include "runtime/base/OVLog.h"
#include "runtime/fs/OVPath.h"

namespace pv {
namespace ui {

QString PVSyncItemLookup::knownItem(const QString& given, const std::string& syncRoot,
                                    const Known& known, const char* what) {
  QString item;
  check(given, syncRoot, known, what, &item, nullptr);
  // Still empty after a refusal, because check writes the canonical path at its very end.
  return item;
}

std::optional<pv::PVRecordPath> PVSyncItemLookup::knownRecord(const QString& given,
                                                              const std::string& syncRoot,
                                                              const Known& known, const char* what,
                                                              QString* refusal) {
  return check(given, syncRoot, known, what, nullptr, refusal);
}

std::optional<pv::PVRecordPath> PVSyncItemLookup::check(const QString& given,
                                                        const std::string& syncRoot,
                                                        const Known& known, const char* what,
                                                        QString* canonical, QString* refusal) {
  // `told` is what the user reads, with %1 for the path as given.
  const auto refuse = [&](const char* reason, const char* told) {
    OV_LOG_ERROR_LINE("Ignored {0} for '{1}': {2}\n", what, given.toStdString(), reason);
    if (refusal) *refusal = QCoreApplication::translate("ov", told).arg(given);
    return std::optional<pv::PVRecordPath>();
  };
  if (syncRoot.empty()) {
    return refuse("no sync folder",
                  QT_TRANSLATE_NOOP("ov", "%1 was left alone: there is no sync folder"));
  }
  if (given.isEmpty()) {
    return refuse("no path", QT_TRANSLATE_NOOP("ov", "An empty name was left alone"));
  }
  // Looked at beside the mount this process serves over the sync folder.
  using pv::platform::PVRealFiles;
  // Both paths are made canonical, since the prefix test below compares text and a link in either
  // would spoil it.
  const QString root = PVRealFiles::canonical(
      QString::fromStdString(ov::fs::OVPath(syncRoot).toString(ov::fs::OVPath::Unix)));
  const QString item = PVRealFiles::canonical(given);
  if (root.isEmpty() || item.isEmpty()) {
    return refuse("not an existing item",
                  QT_TRANSLATE_NOOP("ov", "%1 was left alone: it does not exist"));
  }
  // The added "/" keeps out neighbours that share the prefix: below "/home/u/Parvel", the path
  // "/home/u/Parvel2/a" does not pass. The sync folder itself fails here too.
  if (!item.startsWith(root + QLatin1Char('/'))) {
    return refuse("outside of the sync folder",
                  QT_TRANSLATE_NOOP("ov", "%1 was left alone: it is not in the sync folder"));
  }
  std::optional<pv::PVRecordPath> record = pv::PVRecordPath::fromLocal(
      ov::fs::OVPath(item.toStdString()), ov::fs::OVPath((root + QLatin1Char('/')).toStdString()));
  if (!record || record->isRoot()) {
    return refuse(
        "not a plain path inside the sync folder",
        QT_TRANSLATE_NOOP("ov", "%1 was left alone: it is not an item of the sync folder"));
  }
  // Asked of the disk, and before `known`, so that a folder is looked up in its folder form.
  if (QFileInfo(PVRealFiles::real(item)).isDir()) record = record->asDirectory();
  // An empty `known` refuses everything.
  if (!known || !known(*record)) {
    return refuse("not an item of the sync folder",
                  QT_TRANSLATE_NOOP("ov", "%1 was left alone: it is not synchronized yet"));
  }
  if (canonical) *canonical = item;
  return record;
}

QString PVSyncItemLookup::defaultFolder(const ov::fs::OVPath& folder, const char* what) {
  const std::optional<pv::PVRecordPath> record = pv::PVRecordPath::fromRelative(folder, what);
  if (!record) return QString();
  QString text = QString::fromStdString(record->text());
  text.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (!text.isEmpty() && !text.endsWith(QLatin1Char('/'))) text += QLatin1Char('/');
  // Keeps two answers apart: a null string means the path was refused, an empty but non-null one
  // the sync folder itself. A record "a\b" comes out as "a/b/".
  return text.isNull() ? QStringLiteral("") : text;
}

}  // namespace ui
}  // namespace pv
