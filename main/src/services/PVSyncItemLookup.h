#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "modules/core/src/common/PVRecordPath.h"

namespace pv {
namespace ui {

// Checks a path that came from outside (a command line, a file manager's verb) before
// the program acts on the item it names: it must name an existing entry inside the sync
// folder, after links are resolved, and the state database must know it.
// Stateless; any thread.
class PVSyncItemLookup {
 public:
  PVSyncItemLookup() = delete;

  // Answers whether the state database holds a record at that location.
  using Known = std::function<bool(const pv::PVRecordPath& record)>;

  // The canonical absolute path of `given` (made absolute against the working folder)
  // when it is an existing file or folder strictly inside `syncRoot` that `known`
  // accepts; empty otherwise, with a log line naming `what` and the path.
  static QString knownItem(const QString& given, const std::string& syncRoot, const Known& known,
                           const char* what);
  // The same check; the item's record path (in folder form for a folder), or nothing,
  // with `refusal` (when given) set to what the user is told: the path and why the
  // program does not act on it.
  static std::optional<pv::PVRecordPath> knownRecord(const QString& given,
                                                     const std::string& syncRoot,
                                                     const Known& known, const char* what,
                                                     QString* refusal = nullptr);

  // The server's default folder (relative to the sync folder) as the Unix text to append
  // to the sync folder's path: empty for the sync folder itself, a name or names ending
  // in "/" otherwise. A null QString, with a log line naming `what`, when the folder is
  // not a plain relative path (an absolute one, or one that climbs with "..").
  static QString defaultFolder(const ov::fs::OVPath& folder, const char* what);

 private:
  // knownItem's check: the record, and the canonical path in `canonical` when given.
  static std::optional<pv::PVRecordPath> check(const QString& given, const std::string& syncRoot,
                                               const Known& known, const char* what,
                                               QString* canonical, QString* refusal);
};

}  // namespace ui
}  // namespace pv
