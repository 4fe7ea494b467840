/*
 * Answers questions about one file-system entry and changes it, by passing the path text to
 * OVNativeFile and turning its attribute bits, stamps and errno results into the values and
 * exceptions callers see. The text in _path serves the system calls, while the parsed _value
 * serves work on directory names and file names. No answer is cached, so two queries in a row may
 * disagree when something else changes the disk between them. Larger operations are built from the
 * small ones: mkdirs from directoryExists and mkdir, rmdir from the directory iterator and rm, and
 * the free-name searches from repeated existence tests.
 */
#include "runtime/fs/OVFile.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <stdexcept>

#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/fs/OVDirectoryIterator.h"
#include "runtime/fs/OVFileLock.h"
#include "runtime/platform/fs/OVNativeFile.h"
#include "runtime/platform/fs/OVNativePath.h"

namespace ov {
namespace fs {
namespace {

namespace pfs = platform::fs;

// `text` cut to at most `bytes` bytes, never inside a UTF-8 sequence.
std::string cutUtf8(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[end] is the first byte that would be dropped. While it is a continuation byte (10xxxxxx)
  // the cut lies inside a character, so it moves back to that character's lead byte. "aé" is 3
  // bytes; cut to 2, text[2] is a continuation byte, end becomes 1 and "a" is left.
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Bits outside the five known flags are dropped, so an unknown flag neither fails nor reaches the
// system.
uint32_t toSystemAttributes(int attributes) {
  uint32_t bits = 0;
  if (attributes & OVFile::Normal) bits |= pfs::kAttributeNormal;
  if (attributes & OVFile::Hidden) bits |= pfs::kAttributeHidden;
  if (attributes & OVFile::System) bits |= pfs::kAttributeSystem;
  if (attributes & OVFile::ReadOnly) bits |= pfs::kAttributeReadOnly;
  if (attributes & OVFile::Temporary) bits |= pfs::kAttributeTemporary;
  return bits;
}

}  // namespace

// Leaves _path empty. The other constructors refuse an empty path, so the empty() tests in the
// methods below are there for default-made objects and copies of them.
OVFile::OVFile() = default;

OVFile::OVFile(const OVPath& path) : _path(path.toString()), _value(path) {
  if (_path.empty()) throw OVInvalidArgumentException("Empty path for OVFile.", 0);
}

OVFile::OVFile(const std::string& text) : OVFile(OVPath(text)) {}

OVFile::OVFile(const char* text) : OVFile(OVPath(text)) {}

// The temporary is built first, so when the path is refused the exception leaves this object as it
// was.
OVFile& OVFile::operator=(const OVPath& path) {
  *this = OVFile(path);
  return *this;
}

OVFile::~OVFile() = default;

// OVFileLock is only forward-declared in the header, so the body has to stand here, where the full
// type is known.
OVFileLock OVFile::getLock() const { return OVFileLock(*this); }

bool OVFile::exists() const {
  return !_path.empty() && pfs::OVNativeFile::attributes(_path) != pfs::kInvalidAttributes;
}

bool OVFile::canWrite() const {
  if (_path.empty()) return false;
  uint32_t bits = pfs::OVNativeFile::attributes(_path);
  // The sentinel has to be ruled out before any bit is looked at, as its bits describe no entry.
  return bits != pfs::kInvalidAttributes && (bits & pfs::kAttributeReadOnly) == 0;
}

bool OVFile::onSameVolume(const OVFile& other) const {
  return !_path.empty() && !other._path.empty() &&
         pfs::OVNativeFile::sameDevice(_path, other._path);
}

bool OVFile::isDirectory() const { return !_path.empty() && pfs::OVNativeFile::isDirectory(_path); }

bool OVFile::directoryExists() const { return isDirectory() && exists(); }

bool OVFile::isLink() const { return !_path.empty() && pfs::OVNativeFile::isLink(_path); }

bool OVFile::isFileSystemRoot() const {
  return !_path.empty() && pfs::OVNativeFile::isFileSystemRoot(_path);
}

uint64_t OVFile::getSize() const {
  const uint64_t kInvalid = ~static_cast<uint64_t>(0);
  if (_path.empty()) return kInvalid;
  uint32_t bits = pfs::OVNativeFile::attributes(_path);
  if (bits == pfs::kInvalidAttributes) return kInvalid;
  // Tested before the size is asked for, so a placeholder whose data is away reports 0 and not
  // what the system would give.
  if (bits & pfs::kAttributeRecallOnDataAccess) return 0;
  uint64_t size = 0;
  return pfs::OVNativeFile::size(_path, size) ? size : kInvalid;
}

bool OVFile::getModifiedDate(struct tm& time) const {
  if (!exists() || isDirectory()) return false;
  int64_t seconds = 0;
  if (!pfs::OVNativeFile::modifiedTime(_path, seconds)) return false;
  std::time_t value = static_cast<std::time_t>(seconds);
  struct tm utc {};
  // Converted into a local first, so the caller's `time` changes only on success.
  if (gmtime_r(&value, &utc) == nullptr) return false;
  time = utc;
  return true;
}

std::string OVFile::getUID() const {
  return _path.empty() ? std::string() : pfs::OVNativeFile::identity(_path);
}

bool OVFile::getEntryInfo(EntryInfo& out) const {
  if (_path.empty()) return false;
  pfs::OVNativeEntryInfo info;
  if (!pfs::OVNativeFile::entryInfo(_path, info)) return false;
  fromNative(info, out);
  return true;
}

// Shared by getEntryInfo and, as a friend, OVDirectoryIterator, so that a single look-up and a
// listing give the same form. The result is put together in a local and moved out at the end,
// which also resets every field `out` held before.
void OVFile::fromNative(const platform::fs::OVNativeEntryInfo& info, EntryInfo& out) {
  EntryInfo result;
  result.isDirectory = info.isDirectory;
  result.isLink = info.isLink;
  result.size = info.size;
  std::time_t seconds = static_cast<std::time_t>(info.modifiedSeconds);
  struct tm utc {};
  // A time that gmtime_r cannot express leaves `modified` empty; the rest of the entry is still
  // filled in.
  if (gmtime_r(&seconds, &utc) != nullptr) {
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc) > 0) result.modified = text;
  }
  result.uid = info.identity;
  result.hidden = (info.attributes & pfs::kAttributeHidden) != 0;
  result.temporary = (info.attributes & pfs::kAttributeTemporary) != 0;
  result.dataAway = (info.attributes & pfs::kAttributeRecallOnDataAccess) != 0;
  result.placeholderUnchanged = info.placeholderUnchanged;
  result.placeholderSettled = info.placeholderSettled;
  result.stampDevice = info.device;
  result.stampSize = info.stampSize;
  result.stampModifiedNs = info.modifiedNs;
  result.stampChangedNs = info.changedNs;
  out = std::move(result);
}

bool OVFile::getContentStamp(ContentStamp& out) const {
  pfs::OVNativeContentStamp stamp;
  if (_path.empty() || !pfs::OVNativeFile::contentStamp(_path, stamp)) return false;
  out.identity = std::move(stamp.identity);
  out.device = stamp.device;
  out.size = stamp.size;
  out.modifiedNs = stamp.modifiedNs;
  out.changedNs = stamp.changedNs;
  return true;
}

int64_t OVFile::fileClockNs() { return pfs::OVNativeFile::fileClockNs(); }

bool OVFile::getEntryStamp(ContentStamp& out, bool tree, bool& directory) const {
  pfs::OVNativeContentStamp stamp;
  if (_path.empty()) {
    // Callers may read errno after false, so the empty path sets it too; otherwise a value from
    // some earlier call would show. `directory` is not written in this case.
    errno = EINVAL;
    return false;
  }
  if (!pfs::OVNativeFile::entryStamp(_path, tree, stamp, directory)) return false;
  out.identity = std::move(stamp.identity);
  out.device = stamp.device;
  out.size = stamp.size;
  out.modifiedNs = stamp.modifiedNs;
  out.changedNs = stamp.changedNs;
  return true;
}

bool OVFile::moveOnto(const OVPath& from, const OVPath& to, const ContentStamp* expected) {
  pfs::OVNativeContentStamp wanted;
  if (expected != nullptr) {
    wanted.identity = expected->identity;
    wanted.device = expected->device;
    wanted.size = expected->size;
    wanted.modifiedNs = expected->modifiedNs;
    wanted.changedNs = expected->changedNs;
  }
  // The null has to be passed on as null: it means that `to` must be absent, whereas a pointer to
  // a default stamp would demand an existing file with that stamp.
  return pfs::OVNativeFile::moveOnto(from.toString(), to.toString(),
                                     expected != nullptr ? &wanted : nullptr);
}

uint64_t OVFile::getUsableFreeSpace() const {
  return _path.empty() ? 0 : pfs::OVNativeFile::freeSpace(_path);
}

bool OVFile::existsAttributes(int attributes) const {
  if (_path.empty()) return false;
  uint32_t bits = pfs::OVNativeFile::attributes(_path);
  if (bits == pfs::kInvalidAttributes) return false;
  uint32_t wanted = toSystemAttributes(attributes);
  // All the wanted bits must be present, not just one: asking for Hidden and ReadOnly on an entry
  // that is only hidden gives false. With nothing wanted, 0 == 0 gives true.
  return (bits & wanted) == wanted;
}

bool OVFile::setAttributes(int attributes) {
  return !_path.empty() && pfs::OVNativeFile::setAttributes(_path, toSystemAttributes(attributes));
}

bool OVFile::setModifiedDate(struct tm& time) {
  if (!exists() || isDirectory()) return false;
  std::time_t seconds = timegm(&time);
  if (seconds == static_cast<std::time_t>(-1)) return false;
  return pfs::OVNativeFile::setTimes(_path, static_cast<int64_t>(seconds));
}

bool OVFile::mkdir() {
  if (directoryExists() || _path.empty()) return false;
  return pfs::OVNativeFile::makeDirectory(_path);
}

bool OVFile::mkdirs() {
  OVPath prefix(_value);
  prefix.moveToRoot();
  // A root is never created: an unmapped drive must not turn into a folder.
  if (!OVFile(prefix).directoryExists()) return false;
  // Mostly the whole folder is there already (a file's parent): one look at it stands
  // for the walk below, as every prefix of a path that resolves to a folder resolves
  // to a folder too (through a link as well), where the walk would create nothing.
  OVPath whole(prefix);
  // Put together from the root and the directory names, which leaves out a file name at the end:
  // C:\a\b\c.txt gives C:\a\b.
  for (const std::string& dir : _value.getDirs()) whole.pushDirectory(dir);
  if (OVFile(whole).directoryExists()) return true;
  for (const std::string& dir : _value.getDirs()) {
    prefix.pushDirectory(dir);
    OVFile step(prefix);
    // mkdir returns false for a folder that exists, so existing steps must be skipped or the walk
    // would stop at the first one. Folders made before a failing step stay.
    if (step.directoryExists()) continue;
    if (!step.mkdir()) return false;
  }
  return true;
}

bool OVFile::mkdirsIfNotExists() {
  OVPath dir = _value.dirPath();
  // An OVFile cannot be made from an empty path without throwing, hence the test ahead of it.
  if (!dir.toString().empty() && OVFile(dir).exists()) return true;
  return mkdirs();
}

bool OVFile::mkfile(int attributes, const std::string& content) {
  if (_path.empty()) throw OVPlatformSpecificException(_path, ENOENT);
  return pfs::OVNativeFile::createFile(_path, content, toSystemAttributes(attributes));
}

bool OVFile::syncDirectory() const {
  return !_path.empty() && pfs::OVNativeFile::syncDirectory(_path);
}

bool OVFile::rm() {
  if (_path.empty()) return false;
  // isDirectory follows links, so a link to a directory takes this branch as well and a refusal
  // throws.
  if (isDirectory()) {
    if (!pfs::OVNativeFile::removeDirectory(_path)) {
      throw OVPlatformSpecificException("Cannot remove " + _path, errno);
    }
    return true;
  }
  if (pfs::OVNativeFile::removeFile(_path)) return true;
  // An entry that is already gone gives false without a log line.
  if (errno != ENOENT) {
    OV_LOG(OV_LOG_ERROR, "Cannot remove {0}: {1}\n", _path, std::strerror(errno));
  }
  return false;
}

bool OVFile::rmdir() {
  if (!isDirectory()) return false;
  // Must come before the walk, which would otherwise list and delete the content of the link's
  // target.
  if (isLink()) return rm();
  // Walks breadth first, deleting files on the way and noting folders in `removal`, parents ahead
  // of children. Taking that list from the back empties children before their parents: with b and
  // c in a, and d in b, the list is a, b, c, d and the removal order d, c, b, a.
  std::deque<OVFile> visit{*this};
  std::deque<OVFile> removal;
  while (!visit.empty()) {
    OVFile dir = visit.front();
    visit.pop_front();
    removal.push_back(dir);
    for (OVDirectoryIterator it(dir.ncpath()), end; it != end; ++it) {
      const OVFile& entry = *it;
      if (entry.isDirectory() && !entry.isLink()) {
        visit.push_back(entry);
      } else {
        // A link to a directory is removed as the link; a refusal shows up when its
        // parent cannot be removed.
        try {
          OVFile(entry).rm();
        } catch (const OVException&) {
        }
      }
    }
  }
  // Every removable directory goes, deepest first; the first refusal is reported after.
  std::unique_ptr<OVPlatformSpecificException> firstFailure;
  while (!removal.empty()) {
    OVFile dir = removal.back();
    removal.pop_back();
    try {
      dir.rm();
    } catch (const OVPlatformSpecificException& error) {
      // One folder that stays makes each of its parents fail as well, so the first failure, the
      // deepest, is the one that names the cause.
      if (!firstFailure) firstFailure = std::make_unique<OVPlatformSpecificException>(error);
    }
  }
  if (firstFailure) throw OVPlatformSpecificException(*firstFailure);
  return true;
}

bool OVFile::mvdir(const std::string& newPath) {
  return !_path.empty() && pfs::OVNativeFile::rename(_path, newPath);
}

OVPath OVFile::renameDirWithSuffix(const std::string& suffix) const {
  if (!directoryExists()) return OVPath::parse(_path);
  OVPath own(_value);
  // In directory form the folder's own name is the last entry of getDirs, which the next steps
  // take as the base. A bare root has no such entry.
  own.makeDirectory();
  if (own.getDirs().empty()) throw std::out_of_range("invalid vector subscript");
  const std::string base = own.getDirs().back() + suffix;
  OVPath parent(own);
  parent.makeParent();
  OVPath candidate(parent);
  candidate.pushDirectory(base);
  for (int n = 1; OVFile(candidate).directoryExists(); ++n) {
    // Starts again from the parent, as pushDirectory appends: without this the second try would
    // lie inside the first candidate. The name found is not reserved, so another program may take
    // it before the caller does.
    candidate = parent;
    candidate.pushDirectory(base + " (" + std::to_string(n) + ")");
  }
  return OVPath::parse(candidate.toString());
}

OVPath OVFile::findNameWithSuffix(const std::string& suffix) const {
  return findNameWithSuffix(suffix,
                            [](const OVPath& candidate) { return OVFile(candidate).exists(); });
}

OVPath OVFile::findNameWithSuffix(const std::string& suffix,
                                  const std::function<bool(const OVPath&)>& taken) const {
  if (!exists()) return OVPath::parse(_path);
  std::pair<std::string, std::string> parts = _value.getFileNameExt();
  // A leading dot starts a hidden name, not an extension: ".env" has none.
  if (parts.first.empty() && !parts.second.empty()) parts = {"." + parts.second, std::string()};
  const std::string extension = parts.second.empty() ? std::string() : "." + parts.second;
  // The stem gives way so that the whole name stays within what a file system holds.
  auto nameWith = [&](const std::string& tail) {
    std::string stem = parts.first;
    std::string ending = suffix + tail + extension;
    // An extension too long to fit is treated as part of the stem and cut with it, so the suffix
    // and number survive. With a 5-byte suffix and a 252-byte extension the ending would be 257
    // bytes; it shrinks to 5, leaving 250 for stem and extension together.
    if (ending.size() > kMaxNameBytes) {
      stem += extension;
      ending = suffix + tail;
    }
    // The comparison keeps the unsigned subtraction from wrapping to a huge room. Usual case:
    // suffix "_copy" and ".txt" make 9 bytes, so the stem keeps at most 246; with " (1)" it keeps
    // 242.
    const std::size_t room = kMaxNameBytes > ending.size() ? kMaxNameBytes - ending.size() : 0;
    return cutUtf8(stem, room) + ending;
  };
  OVPath candidate(_value);
  candidate.setFileName(nameWith(std::string()));
  // `taken` alone decides here, so a caller's own function has to ask the disk itself if existing
  // files are to count. The number stands in the part that is never cut, so every round tries a
  // new name; the loop ends only when `taken` returns false.
  for (int n = 1; taken(candidate); ++n) {
    candidate.setFileName(nameWith(" (" + std::to_string(n) + ")"));
  }
  return OVPath::parse(candidate.toString());
}

bool OVFile::openReadStream(std::ifstream& stream) const {
  stream.open(pfs::OVNativePath::toNative(_path));
  if (stream.is_open()) {
    stream.clear();
  } else {
    stream.setstate(std::ios::failbit);
  }
  return stream.is_open();
}

bool OVFile::openWriteStream(std::ofstream& stream) const {
  // Asked before opening, because opening an ofstream empties the file: a refused caller must
  // leave a locked file's content as it is.
  if (pfs::OVNativeFile::isLocked(_path)) {
    stream.setstate(std::ios::failbit);
    return false;
  }
  stream.open(pfs::OVNativePath::toNative(_path));
  if (stream.is_open()) {
    stream.clear();
  } else {
    stream.setstate(std::ios::failbit);
  }
  return stream.is_open();
}

}  // namespace fs
}  // namespace ov
