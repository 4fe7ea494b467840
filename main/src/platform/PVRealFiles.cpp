/*
 * Resolves paths entry by entry, so that each look at the disk goes through real() while the
 * result keeps the form the user sees. canonical() moves names from a queue onto a resolved
 * prefix; a link puts its target's names at the front of that queue.
 */
#include "platform/PVRealFiles.h"

#include <QFileInfo>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "runtime/platform/fs/OVNativePath.h"

namespace pv {
namespace platform {

namespace {

// As the kernel allows (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

}  // namespace

QString PVRealFiles::real(const QString& path) {
  return QString::fromStdString(ov::platform::fs::OVNativePath::backing(path.toStdString()));
}

QString PVRealFiles::canonical(const QString& path) {
  if (path.isEmpty()) return QString();
  QStringList pending =
      QFileInfo(path).absoluteFilePath().split(QLatin1Char('/'), Qt::SkipEmptyParts);
  QString current;  // resolved so far; empty for "/"
  int links = 0;
  while (!pending.isEmpty()) {
    const QString name = pending.takeFirst();
    if (name == QLatin1String(".")) continue;
    if (name == QLatin1String("..")) {
      // From "/a/b" the last slash, at 2, leaves "/a". At the root lastIndexOf gives -1, raised to
      // 0, so ".." stays there.
      current.truncate(std::max(0, int(current.lastIndexOf(QLatin1Char('/')))));
      continue;
    }
    const QString next = current + QLatin1Char('/') + name;
    const std::filesystem::path entry(real(next).toStdString());
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(entry, error);
    if (error || !std::filesystem::exists(status)) return QString();
    if (!std::filesystem::is_symlink(status)) {
      current = next;
      continue;
    }
    if (++links > kMaxLinks) return QString();
    const std::filesystem::path target = std::filesystem::read_symlink(entry, error);
    if (error) return QString();
    const QString text = QString::fromStdString(target.string());
    // A relative target continues from the folder that holds the link, as the link's own name was
    // not added to current.
    if (text.startsWith(QLatin1Char('/'))) current.clear();
    pending = text.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
  }
  return current.isEmpty() ? QStringLiteral("/") : current;
}

}  // namespace platform
}  // namespace pv
