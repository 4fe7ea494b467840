/*
 * Turns the various spellings of a location into one backslash-joined record text and back again.
 * The factories rewrite their input to that text and hand it to checked, which tests it and builds
 * the value. Functions such as parent and child start from a value that already passed, so they
 * construct the result directly. PVItemPaths does the same for the path fields of a database
 * record, where one refused path refuses the whole record.
 */
#include "modules/core/src/common/PVRecordPath.h"

#include <algorithm>

#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/PVSafePath.h"
#include "runtime/base/OVLog.h"

namespace pv {

namespace {

// The folder text holding the record text `text` ("a\b.txt" and "a\b\" give "a\").
std::string parentText(std::string text) {
  // The trailing separator goes first, or a folder would come out as its own parent: "a\b\"
  // becomes "a\b", the cut is at 1 and "a\" is kept. A single name has no cut left and gives "".
  if (!text.empty() && text.back() == '\\') text.pop_back();
  const std::size_t cut = text.rfind('\\');
  return cut == std::string::npos ? std::string() : text.substr(0, cut + 1);
}

// The record text of a path's names after the first `skip` directories.
std::string recordText(const ov::fs::OVPath& path, std::vector<std::string>::size_type skip) {
  std::string text;
  const std::vector<std::string>& dirs = path.getDirs();
  for (std::size_t i = skip; i < dirs.size(); ++i) text += dirs[i] + "\\";
  text += path.getFileName();
  return text;
}

}  // namespace

std::optional<PVRecordPath> PVRecordPath::checked(std::string text, const std::string& shown,
                                                  const char* what) {
  if (!PVSafePath::isSafeRelative(text)) {
    if (what != nullptr) {
      OV_LOG(ov::OV_LOG_ERROR, "Refused {0} '{1}': not a plain relative name\n", what, shown);
    }
    return std::nullopt;
  }
  return PVRecordPath(std::move(text));
}

std::optional<PVRecordPath> PVRecordPath::fromRecord(const std::string& text, const char* what) {
  return checked(text, text, what);
}

std::optional<PVRecordPath> PVRecordPath::fromMark(const std::string& text, const char* what) {
  std::string path = text;
  std::replace(path.begin(), path.end(), '/', '\\');
  while (!path.empty() && path.front() == '\\') path.erase(path.begin());
  return checked(std::move(path), text, what);
}

std::optional<PVRecordPath> PVRecordPath::fromRelative(const ov::fs::OVPath& relative,
                                                       const char* what) {
  if (relative.isAbsolute() || !relative.getDrive().empty() || !relative.getNode().empty()) {
    // recordText reads only directory and file names, so a drive or node would silently vanish and
    // the rest would pass as relative. The lone "\" makes checked refuse the path and log it in
    // its own spelling.
    return checked("\\", relative.toString(), what);
  }
  return checked(recordText(relative, 0), relative.toString(), what);
}

std::optional<PVRecordPath> PVRecordPath::fromLocal(const ov::fs::OVPath& absolute,
                                                    const ov::fs::OVPath& root, const char* what) {
  ov::fs::OVPath base(root);
  // Without a trailing separator the root's last name counts as a file name and is absent from
  // getDirs: "/home/u/sync" would compare as "home", "u", and everything beside the sync folder
  // would seem to be inside it.
  if (base.isFile()) base.makeDirectory();
  const std::vector<std::string>& rootDirs = base.getDirs();
  const std::vector<std::string>& dirs = absolute.getDirs();
  // Whole names are compared, so "/home/u/sync2/a" is not inside "/home/u/sync". The size test
  // must precede std::equal, which reads as many entries of dirs as rootDirs has.
  const bool inside =
      absolute.getNode() == base.getNode() && absolute.getDrive() == base.getDrive() &&
      absolute.isAbsolute() == base.isAbsolute() && dirs.size() >= rootDirs.size() &&
      std::equal(rootDirs.begin(), rootDirs.end(), dirs.begin());
  if (!inside) {
    if (what != nullptr) {
      OV_LOG(ov::OV_LOG_ERROR, "Refused {0} '{1}': outside of the sync folder\n", what,
             absolute.toString(ov::fs::OVPath::Unix));
    }
    return std::nullopt;
  }
  return checked(recordText(absolute, rootDirs.size()), absolute.toString(), what);
}

std::optional<PVRecordPath> PVRecordPath::fromWatcher(const std::string& text, bool directory,
                                                      const char* what) {
  if (!text.empty() && text.back() == '\\') return checked(text, text, what);
  // An empty text stays empty even for a folder, because it is the sync folder's own form and "\"
  // is not.
  return checked(directory && !text.empty() ? text + "\\" : text, text, what);
}

std::vector<std::string> PVRecordPath::names() const { return PVSafePath::components(_text); }

std::string PVRecordPath::name() const {
  std::vector<std::string> all = names();
  return all.empty() ? std::string() : all.back();
}

PVRecordPath PVRecordPath::parent() const { return PVRecordPath(parentText(_text)); }

std::string PVRecordPath::parentId() const {
  const PVRecordPath folder = parent();
  // Only the folder's last name is used, not its path: "a\b\c.txt" gives "b\".
  return folder.isRoot() ? std::string() : folder.name() + "\\";
}

// Each round drops one name, so the loop ends at "" at the latest. If "bad" were an unsafe name,
// "x\bad\y\f.txt" would try "x\bad\y\", then "x\bad\", and settle on "x\".
PVRecordPath PVRecordPath::nearestFolder(const std::string& text) {
  // A folder text is safe once its names are; the sync folder ("") always is.
  std::string folder = parentText(text);
  while (!folder.empty() && !PVSafePath::isSafeRelative(folder)) folder = parentText(folder);
  return PVRecordPath(folder);
}

PVRecordPath PVRecordPath::asDirectory() const {
  return isDirectory() ? *this : PVRecordPath(_text + "\\");
}

std::optional<PVRecordPath> PVRecordPath::child(const std::string& name, bool directory) const {
  if (!PVSafePath::isSafeName(name)) return std::nullopt;
  // Only the new name needs a test, since the folder part was checked when this value was made.
  // Going through asDirectory keeps "a" and "b" from running together as "ab", and adds nothing at
  // the sync folder.
  return PVRecordPath(asDirectory()._text + name + (directory ? "\\" : ""));
}

ov::fs::OVPath PVRecordPath::toRelative() const { return PVSafePath::relative(_text); }

ov::fs::OVPath PVRecordPath::toLocal(const ov::fs::OVPath& root) const {
  ov::fs::OVPath base(root);
  if (base.isFile()) base.makeDirectory();
  return ov::fs::OVPath::join({base, toRelative()});
}

std::string PVRecordPath::toServer(const ov::fs::OVPath& serverRoot) const {
  return ov::fs::OVPath::join({serverRoot, toRelative()}).toString(ov::fs::OVPath::Unix);
}

std::string PVRecordPath::toMark() const { return toRelative().toString(ov::fs::OVPath::Unix); }

std::string PVRecordPath::toWatcher() const {
  return isDirectory() && !_text.empty() ? _text.substr(0, _text.size() - 1) : _text;
}

const std::string& PVItemPaths::displayText(const PVFile& record) {
  return record.pathOrig.empty() ? record.path : record.pathOrig;
}

std::optional<PVRecordPath> PVItemPaths::displayOf(const PVFile& record, const char* what) {
  return PVRecordPath::fromRecord(displayText(record), what);
}

std::optional<PVItemPaths> PVItemPaths::of(const PVFile& record, const char* what) {
  std::optional<PVRecordPath> identifier = PVRecordPath::fromRecord(record.path, what);
  if (!identifier) return std::nullopt;
  // Without a display path the identifier serves for both, and reusing it avoids checking the same
  // text twice.
  std::optional<PVRecordPath> display =
      record.pathOrig.empty() ? identifier : displayOf(record, what);
  if (!display) return std::nullopt;
  PVItemPaths paths;
  paths.identifier = *identifier;
  paths.display = *display;
  if (!record.pathRename.empty()) {
    paths.renameTarget = PVRecordPath::fromRecord(record.pathRename, what);
    // An unsafe target refuses the record instead of leaving renameTarget empty, which a caller
    // would read as no pending rename.
    if (!paths.renameTarget) return std::nullopt;
  }
  return paths;
}

}  // namespace pv
