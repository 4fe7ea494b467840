#pragma once

#include <string>

#include "modules/core/src/common/PVLocalSeen.h"
#include "runtime/base/OVExport.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// The one check every command that changes the sync folder makes: the entry it acts on
// is still what the pass that made it saw. A pass decides from what it listed; a user
// may save, create, rename or delete in the meantime, and a command that acted all the
// same would replace or delete that work. The command reads the entry again just before
// it acts and, when it differs, does nothing: the next pass decides with what is there.
//
// What is compared: a file's whole stamp (identity, device, size, write and change
// times to the nanosecond); a folder's identity (a rename or move keeps what it holds),
// and for a folder seen with its tree (one about to be deleted with its content) also
// the entries below it and their latest change. An entry seen absent must still be
// absent. An unseen entry holds by definition (the command looks itself when it starts).
//
// Stateless and thread-safe.
class OV_API PVLocalGuard {
 public:
  enum class Scope { Entry, Tree };

  // What is at `local` now.
  static PVLocalSeen look(const ov::fs::OVPath& local, Scope scope = Scope::Entry);
  // The command's own look when nobody looked before it: `seen` as it is when it was
  // seen, else what is at `local` now.
  static PVLocalSeen orNow(const PVLocalSeen& seen, const ov::fs::OVPath& local,
                           Scope scope = Scope::Entry);
  // True while the entry at `local` is what `seen` says. `now`, when given, receives
  // what is there (looked at even when `seen` is unseen).
  static bool holds(const PVLocalSeen& seen, const ov::fs::OVPath& local,
                    PVLocalSeen* now = nullptr);
  // Moves the file `from` onto `to` only while `to` is what `seen` says, the check and
  // the rename as close together as the system allows: an entry seen absent is never
  // replaced (the rename itself refuses an existing name). False, nothing moved, when
  // `to` is not as seen or the move fails; `changed` tells which.
  static bool moveOnto(const ov::fs::OVPath& from, const ov::fs::OVPath& to,
                       const PVLocalSeen& seen, bool& changed);
  // The file stamp `seen` describes (empty unless a file was seen present).
  static ov::fs::OVFile::ContentStamp stampOf(const PVLocalSeen& seen);
  // One line for the log: what was seen.
  static std::string describe(const PVLocalSeen& seen);
};

}  // namespace pv
