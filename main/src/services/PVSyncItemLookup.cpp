#include "services/PVSyncItemLookup.h"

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
  check(given, syncRoot, known, what, &item);
  return item;
}

std::optional<pv::PVRecordPath> PVSyncItemLookup::knownRecord(const QString& given,
                                                              const std::string& syncRoot,
                                                              const Known& known,
                                                              const char* what) {
  return check(given, syncRoot, known, what, nullptr);
}

std::optional<pv::PVRecordPath> PVSyncItemLookup::check(const QString& given,
                                                        const std::string& syncRoot,
                                                        const Known& known, const char* what,
                                                        QString* canonical) {
  const auto refuse = [&](const char* reason) {
    OV_LOG_ERROR_LINE("Ignored {0} for '{1}': {2}\n", what, given.toStdString(), reason);
    return std::optional<pv::PVRecordPath>();
  };
  if (given.isEmpty() || syncRoot.empty()) return refuse("no sync folder or no path");
  // Looked at beside the mount this process serves over the sync folder.
  using pv::platform::PVRealFiles;
  const QString root = PVRealFiles::canonical(
      QString::fromStdString(ov::fs::OVPath(syncRoot).toString(ov::fs::OVPath::Unix)));
  const QString item = PVRealFiles::canonical(given);
  if (root.isEmpty() || item.isEmpty()) return refuse("not an existing item");
  if (!item.startsWith(root + QLatin1Char('/'))) return refuse("outside of the sync folder");
  std::optional<pv::PVRecordPath> record = pv::PVRecordPath::fromLocal(
      ov::fs::OVPath(item.toStdString()), ov::fs::OVPath((root + QLatin1Char('/')).toStdString()));
  if (!record || record->isRoot()) return refuse("not a plain path inside the sync folder");
  if (QFileInfo(PVRealFiles::real(item)).isDir()) record = record->asDirectory();
  if (!known || !known(*record)) return refuse("not an item of the sync folder");
  if (canonical) *canonical = item;
  return record;
}

QString PVSyncItemLookup::defaultFolder(const ov::fs::OVPath& folder, const char* what) {
  const std::optional<pv::PVRecordPath> record = pv::PVRecordPath::fromRelative(folder, what);
  if (!record) return QString();
  QString text = QString::fromStdString(record->text());
  text.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (!text.isEmpty() && !text.endsWith(QLatin1Char('/'))) text += QLatin1Char('/');
  return text.isNull() ? QStringLiteral("") : text;
}

}  // namespace ui
}  // namespace pv
