#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "modules/core/src/common/PVFile.h"
#include "runtime/fs/OVPath.h"

namespace pv {
namespace ui {

// The files of a sync folder whose content the server may not hold: what deleting the
// folder would lose for good (never uploaded, changed since, kept out of the sync, or
// at the top of the folder, which nothing uploads). Found on this computer alone, so
// also while the server cannot be reached.
//
// A file is held by the server when its stored row says it is in step on both sides
// and the file is a placeholder marked in sync or holds the bytes the row names. A
// placeholder whose content is not on the disk holds nothing of its own. The program's
// own entries at the top of the folder (".parvel", ".parvel.cache", and the folder icon
// file ".directory" as the program writes it) are not counted.
//
// Stateless; any thread. Reads the real files below a mount this process serves.
class PVLocalOnlyFiles {
 public:
  PVLocalOnlyFiles() = delete;

  // The stored row of a file at its display path relative to the sync folder (record
  // form, "\" between names); an empty record (no path) when none is stored.
  using StoredRow = std::function<pv::PVFile(const ov::fs::OVPath& relative)>;

  // The files of `folder` (an absolute path) that only this computer may hold, as
  // paths relative to it ("/" between names), sorted. Without `row` no file counts as
  // held but the placeholders without content.
  static QStringList find(const QString& folder, const StoredRow& row);
};

}  // namespace ui
}  // namespace pv
