#include "modules/core/src/common/PVLocalGuard.h"

#include <cerrno>

#include <fmt/format.h>

#include "runtime/fs/OVFile.h"

namespace pv {

namespace {

bool same(const PVLocalSeen& seen, const PVLocalSeen& now) {
  if (seen.state != now.state) return false;
  if (seen.state != PVLocalSeen::PRESENT) return true;
  if (seen.directory != now.directory || seen.identity != now.identity ||
      seen.device != now.device) {
    return false;
  }
  // A folder's own times move with every entry made in it; only its tree, when that
  // was seen, says whether what it holds changed.
  if (seen.directory && !seen.tree) return true;
  return seen.size == now.size && seen.modifiedNs == now.modifiedNs &&
         seen.changedNs == now.changedNs;
}

}  // namespace

PVLocalSeen PVLocalGuard::look(const ov::fs::OVPath& local, Scope scope) {
  PVLocalSeen seen;
  ov::fs::OVFile::ContentStamp stamp;
  bool directory = false;
  ov::fs::OVFile entry(local);
  if (!entry.getEntryStamp(stamp, scope == Scope::Tree, directory)) {
    // Missing (a name longer than the file system takes cannot be there either), or not
    // readable: an entry that cannot be read is no absence.
    const bool missing = errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG;
    seen.state = missing ? PVLocalSeen::ABSENT : PVLocalSeen::PRESENT;
    if (!missing) seen.identity = "unreadable";
    return seen;
  }
  seen.state = PVLocalSeen::PRESENT;
  seen.directory = directory;
  seen.tree = directory && scope == Scope::Tree;
  seen.identity = std::move(stamp.identity);
  seen.device = stamp.device;
  seen.size = stamp.size;
  seen.modifiedNs = stamp.modifiedNs;
  seen.changedNs = stamp.changedNs;
  return seen;
}

PVLocalSeen PVLocalGuard::orNow(const PVLocalSeen& seen, const ov::fs::OVPath& local, Scope scope) {
  if (seen.state != PVLocalSeen::UNSEEN) return seen;
  return look(local, scope);
}

bool PVLocalGuard::holds(const PVLocalSeen& seen, const ov::fs::OVPath& local, PVLocalSeen* now) {
  if (seen.state == PVLocalSeen::UNSEEN && !now) return true;
  const PVLocalSeen there = look(local, seen.tree ? Scope::Tree : Scope::Entry);
  if (now) *now = there;
  return seen.state == PVLocalSeen::UNSEEN || same(seen, there);
}

ov::fs::OVFile::ContentStamp PVLocalGuard::stampOf(const PVLocalSeen& seen) {
  ov::fs::OVFile::ContentStamp stamp;
  if (seen.state != PVLocalSeen::PRESENT || seen.directory) return stamp;
  stamp.identity = seen.identity;
  stamp.device = seen.device;
  stamp.size = seen.size;
  stamp.modifiedNs = seen.modifiedNs;
  stamp.changedNs = seen.changedNs;
  return stamp;
}

bool PVLocalGuard::moveOnto(const ov::fs::OVPath& from, const ov::fs::OVPath& to,
                            const PVLocalSeen& seen, bool& changed) {
  changed = false;
  // Unseen: whatever is there now is what the move may replace.
  const PVLocalSeen wanted = orNow(seen, to);
  if (wanted.state == PVLocalSeen::PRESENT && wanted.directory) {
    // A file never replaces a folder.
    changed = true;
    return false;
  }
  const bool absent = wanted.state == PVLocalSeen::ABSENT;
  const ov::fs::OVFile::ContentStamp expected = stampOf(wanted);
  if (ov::fs::OVFile::moveOnto(from, to, absent ? nullptr : &expected)) return true;
  changed = errno == EEXIST || errno == ESTALE;
  return false;
}

std::string PVLocalGuard::describe(const PVLocalSeen& seen) {
  switch (seen.state) {
    case PVLocalSeen::UNSEEN:
      return "not looked at";
    case PVLocalSeen::ABSENT:
      return "absent";
    case PVLocalSeen::PRESENT:
      break;
  }
  return fmt::format("{0} {1} size {2} written {3} changed {4}", seen.directory ? "folder" : "file",
                     seen.identity, seen.size, seen.modifiedNs, seen.changedNs);
}

}  // namespace pv
