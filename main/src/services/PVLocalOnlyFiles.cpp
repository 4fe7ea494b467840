/*
 * Walks the real files below a sync folder and lists those that neither a stored row nor the
 * placeholder state shows to be on the server. The walk drops links, the program's own entries and
 * placeholders without content, then asks for the row of what is left and lets heldByServer
 * decide. Doubt counts as local: a missing row, a lookup that throws or a file that cannot be read
 * leaves the file in the list.
 */
#include "services/PVLocalOnlyFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <exception>

#include "platform/PVRealFiles.h"
#include "runtime/base/OVLog.h"
#include "runtime/platform/cloudfiles/OVCloudFilter.h"
#include "runtime/platform/desktops/OVDesktops.h"

namespace pv {
namespace ui {

namespace {

// Whether the server holds the file `real` (its real path) whose stored row is `row`.
bool heldByServer(const QString& real, pv::PVFile row) {
  // The empty record left by a missing or failed lookup ends here by its empty path, before the
  // disk is touched.
  if (row.path.empty() || row.isDirectory || row.localState != pv::PVFile::ON_LOCAL ||
      row.remoteState != pv::PVFile::ON_REMOTE) {
    return false;
  }
  ov::platform::cloudfiles::OVCfPlaceholderInfo info;
  // Asked before the hash, because a complete placeholder marked in sync needs no reading of its
  // bytes.
  if (ov::platform::cloudfiles::OVCloudFilter::getPlaceholderInfo(real.toStdString(), info) &&
      info.inSync && !info.partial) {
    return true;
  }
  if (row.hash.value.empty()) return false;
  try {
    // `row` is this function's own copy, so pointing it at the real file for the hash leaves the
    // caller's record as it was.
    row.absolutePath = real.toStdString();
    return row.computeLocalHash().value == row.hash.value;
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Cannot read {0}: {1}\n", real.toStdString(), error.what());
    return false;
  }
}

// A placeholder whose content is on the server alone: nothing of it is on the disk.
bool withoutContent(const QString& real, const QFileInfo& file) {
  ov::platform::cloudfiles::OVCfPlaceholderInfo info;
  return file.size() == 0 &&
         ov::platform::cloudfiles::OVCloudFilter::getPlaceholderInfo(real.toStdString(), info) &&
         info.partial;
}

// The folder icon file the program writes at the top of the sync folder, as it wrote it.
bool ownFolderIcon(const QString& relative, const QString& real) {
  if (relative != QLatin1String(".directory")) return false;
  QFile file(real);
  const std::string own = ov::platform::desktops::OVDesktops::folderIconContent();
  // One byte more than the program's text is read, so that a longer file starting with the same
  // text differs: against 40 bytes of its own, a 50-byte file yields 41.
  return file.open(QIODevice::ReadOnly) &&
         file.read(static_cast<qint64>(own.size()) + 1) == QByteArray::fromStdString(own);
}

}  // namespace

QStringList PVLocalOnlyFiles::find(const QString& folder, const StoredRow& row) {
  QStringList found;
  const QString root = QDir::cleanPath(pv::platform::PVRealFiles::real(folder));
  if (!QFileInfo(root).isDir()) return found;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString real = it.next();
    const QFileInfo file = it.fileInfo();
    if (file.isSymLink() || !file.isFile()) continue;
    const QString relative = QDir(root).relativeFilePath(real);
    // The paths are relative to the root, so these names are skipped at the top alone;
    // "sub/.parvel" is still examined.
    if (relative == QLatin1String(".parvel") ||
        relative.startsWith(QLatin1String(".parvel.cache/")) || ownFolderIcon(relative, real)) {
      continue;
    }
    if (withoutContent(real, file)) continue;
    pv::PVFile stored;
    if (row) {
      try {
        // A copy, since replace() works in place and `relative` is still needed with "/" for the
        // log and the result: "a/b.txt" is looked up as "a\b.txt".
        QString text = relative;
        stored =
            row(ov::fs::OVPath(text.replace(QLatin1Char('/'), QLatin1Char('\\')).toStdString()));
      } catch (const std::exception& error) {
        OV_LOG_ERROR_LINE("No stored row for {0}: {1}\n", relative.toStdString(), error.what());
      }
    }
    if (!heldByServer(real, stored)) found.append(relative);
  }
  found.sort();
  return found;
}

}  // namespace ui
}  // namespace pv
