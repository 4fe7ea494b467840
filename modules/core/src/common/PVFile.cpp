/*
 * Builds and converts the record that describes one file or folder, from a local path, a disk
 * entry or a server resource. The disk and server constructors settle isDirectory first and then
 * hand the path to setPath, which derives the path texts together from an absolute path and a
 * root. The stored backslash form is what getPath, getParentDir and the reversed lookup key start
 * from. Hashes carry a change counter beside their value, which some of the state mutators
 * advance. Times are kept as text, printed by setModified and read back by getModified.
 */
#include "modules/core/src/common/PVFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <vector>

#include "runtime/base/OVLog.h"
#include "runtime/crypto/OVDigest.h"
#include "runtime/fs/OVFile.h"
#include "runtime/io/OVInputFilesStream.h"
#include "runtime/utils/OVString.h"
#include "webdav/PVWebdavResource.h"

namespace pv {
namespace {

// Must agree with the sscanf format in getModified, which reads this text back.
constexpr const char* kTimePattern = "%Y-%m-%d %H:%M:%S";
constexpr int32_t kHashBlockSize = 1048576;

// The length of the UTF-8 character that starts at `at`, or 1 when the bytes there
// start no valid one.
size_t characterLength(const std::string& text, size_t at) {
  // The high bits of the lead byte give the length: 0xC3 & 0xE0 is 0xC0, so two bytes.
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
  }
  // A character cut off by the end of the text counts byte by byte; this also keeps the loop below
  // within the text.
  if (length == 1 || at + length > text.size()) return 1;
  for (size_t i = at + 1; i < at + length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

// Joins the half-open range [begin, end), with a "\" after each name: {"a", "b"} from 0 to 2 gives
// "a\b\", and an empty range gives "".
std::string joinDirs(const std::vector<std::string>& dirs, size_t begin, size_t end) {
  std::string out;
  for (size_t i = begin; i < end; ++i) {
    out += dirs[i];
    out += '\\';
  }
  return out;
}

// A server path is taken only when every segment is a plain name: "." and ".." would
// move it out of its folder once parsed, and "\" or NUL would turn one server name
// into a different local path.
bool isPlainServerPath(const std::string& text) {
  if (text.find('\0') != std::string::npos || text.find('\\') != std::string::npos) return false;
  size_t start = 0;
  // With `<=` the piece after a trailing "/" is looked at too, as an empty segment, which passes.
  // The last round sets start to size + 1 and ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string segment = text.substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

// `path` lies at or below the directory `root`.
bool isInside(const ov::fs::OVPath& path, const ov::fs::OVPath& root) {
  // Compares whole components, so a folder "root2" is not taken to lie in "root". The size test
  // must come before std::equal, which would otherwise read past the end of `dirs`. A ".." is
  // refused anywhere, because a path could match the root's names and then step out again.
  if (path.isAbsolute() != root.isAbsolute()) return false;
  if (path.getNode() != root.getNode() || path.getDrive() != root.getDrive()) return false;
  const std::vector<std::string>& dirs = path.getDirs();
  const std::vector<std::string>& rootDirs = root.getDirs();
  if (rootDirs.size() > dirs.size()) return false;
  if (std::find(dirs.begin(), dirs.end(), "..") != dirs.end()) return false;
  return std::equal(rootDirs.begin(), rootDirs.end(), dirs.begin());
}

}  // namespace

void PVHash::advanceCounter() {
  // Adding 1 to 2147483647 would be signed overflow, so that value goes to -2147483648 explicitly.
  counter = counter == std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::min()
                                                           : counter + 1;
}

void PVHash::setPackedHash(const std::string& packed) {
  std::vector<std::string> pieces;
  ov::OVString::split(packed, ":",
                      [&pieces](const std::string& piece) { pieces.push_back(piece); });
  if (pieces.size() != 2) return;
  // Parsed before either field is assigned, so a throw leaves the hash as it was. "abc:7" gives
  // the value "abc" and the counter 7.
  int32_t parsed = std::stoi(pieces[1]);  // throws std::invalid_argument / std::out_of_range
  value = pieces[0];
  counter = parsed;
}

std::string PVHash::packedHash() const { return value + ":" + std::to_string(counter); }

PVFile::PVFile(const ov::fs::OVPath& path)
    : isDirectory(path.isDirectory()), storeState(STORE_LOCAL) {
  if (!path.isAbsolute()) this->path = path.toString();
}

PVFile::PVFile(const ov::fs::OVFile& file, const std::string& root, bool /*unused*/)
    : isDirectory(file.isDirectory()), storeState(STORE_LOCAL) {
  // The result is not checked: an entry outside `root` still gives a record, with empty path
  // fields.
  setPath(file.ncpath(), ov::fs::OVPath::parse(root));
  struct tm time;
  std::memset(&time, 0, sizeof time);
  if (file.getModifiedDate(time)) setModified(&time);
}

PVFile::PVFile(const PVWebdavResource& resource, const std::string& root)
    : size(static_cast<int64_t>(resource.size)),
      isDirectory(resource.isDirectory()),
      collectionOwner(resource.collectionOwner),
      collectionId(resource.collectionId),
      shareLink(resource.publicUrl),
      displayName(resource.displayName),
      resourceType(resource.resourceType),
      isAccountRoot(resource.isAccountRoot()),
      isFileCollection(resource.isFileCollection()),
      isUploadCollection(resource.isUploadCollection()),
      serverHash(resource.fileHash),
      storeState(STORE_REMOTE) {
  etag.setPackedHash(resource.etag);
  // A refused path leaves the path fields empty; the listing reports it with the other
  // names of its folder that cannot be synchronised (it comes back at every pass).
  if (isPlainServerPath(resource.path)) {
    try {
      ov::fs::OVPath full(resource.path.c_str());
      // A folder's address may come without its final "/", and would then parse with its last name
      // as a file name.
      if (isDirectory && full.isFile()) full.makeDirectory();
      ov::fs::OVPath base(root.c_str());
      if (base.isFile()) base.makeDirectory();
      // an address outside the root is refused here, quietly (setPath would log it)
      if (isInside(full, base)) setPath(full, base);
    } catch (const ov::OVException&) {
      path.clear();
    }
  }
  struct tm time;
  std::memset(&time, 0, sizeof time);
  if (resource.getLastModified(&time)) setModified(&time);
}

bool PVFile::setPath(const ov::fs::OVPath& absolute, const ov::fs::OVPath& root) {
  ov::fs::OVPath full(absolute);
  if (isDirectory && full.isFile()) full.makeDirectory();
  ov::fs::OVPath base(root);
  // A root in file form would be missing its last name from getDirs(), and `first` below would be
  // one too small.
  if (base.isFile()) base.makeDirectory();
  if (!isInside(full, base)) {
    OV_LOG(ov::OV_LOG_ERROR, "PVFile: {0} is outside of {1}\n", full.toString(ov::fs::OVPath::Unix),
           base.toString(ov::fs::OVPath::Unix));
    return false;
  }

  const std::vector<std::string>& dirs = full.getDirs();
  // Components from `first` on are relative to the root. With the root /s/, the folder /s/a/b/ has
  // first 1 and count 3: path "a\b\", dir "a\", itemId "b\". The file /s/a/f.txt gets dir "a\",
  // path "a\f.txt" and itemId "f.txt".
  const size_t first = base.getDirs().size();
  const size_t count = dirs.size();
  std::string name;
  if (isDirectory) {
    path = joinDirs(dirs, first, count);
    dir = count > first ? joinDirs(dirs, first, count - 1) : std::string();
    name = count > first ? dirs[count - 1] : std::string();
    // For the root itself count equals first: path, dir and name are empty and the itemId is a
    // lone "\".
    itemId = count > first ? name + "\\" : path + "\\";
  } else {
    name = full.getFileName();
    dir = joinDirs(dirs, first, count);
    path = dir + name;
    itemId = name;
  }
  absolutePath = full.toString(ov::fs::OVPath::Unix);
  // dir holds whole components ending in "\": its last one is the parent's name.
  if (dir.empty()) {
    parentId.clear();
  } else {
    // Starting at size - 2 skips the closing "\". In "a\b\" the search starts at index 2 and finds
    // the "\" at 1, which leaves "b\"; with no earlier "\" the whole of dir is the parent.
    size_t cut = dir.rfind('\\', dir.size() - 2);
    parentId = cut == std::string::npos ? dir : dir.substr(cut + 1);
  }
  // A name that is already set, such as the server's, is kept.
  if (displayName.empty()) displayName = name.empty() ? path : name;
  pathReverse = reversePath(path);
  return true;
}

PVFile PVFile::getPath(const ov::fs::OVPath& root, const ov::fs::OVPath& base) const {
  // The stored path is joined component by component rather than parsed again: a Linux
  // name such as "x:y.txt" would read as a malformed drive.
  ov::fs::OVPath full(base);
  if (full.isFile()) full.makeDirectory();
  const ov::fs::OVPath relative = relativePath(path);
  for (const std::string& name : relative.getDirs()) full.pushDirectory(name);
  full.setFileName(relative.getFileName());
  PVFile copy(*this);
  // When the joined path lies outside `root`, setPath changes nothing and the copy keeps this
  // record's path fields.
  copy.setPath(full, root);
  return copy;
}

std::string PVFile::generateLookupKey(const PVFile& file) { return reversePath(file.path); }

std::string PVFile::reversePath(const std::string& text) {
  std::string out(text.size(), '\0');
  size_t end = text.size();
  // Reads forward and fills `out` from its end. characterLength never reaches past the text, so
  // the lengths add up to its size and `end` stops at 0. "aé" (61 C3 A9) becomes C3 A9 61.
  for (size_t at = 0; at < text.size();) {
    const size_t length = characterLength(text, at);
    end -= length;
    out.replace(end, length, text, at, length);
    at += length;
  }
  return out;
}

ov::fs::OVPath PVFile::relativePath(const std::string& text) {
  ov::fs::OVPath result;
  size_t start = 0;
  while (start < text.size()) {
    // "a\b.txt" gives the directory "a" and the file name "b.txt". "a\b\" ends the loop with no
    // file name set, so the result stays in directory form.
    size_t end = text.find('\\', start);
    if (end == std::string::npos) {
      result.setFileName(text.substr(start));
      break;
    }
    result.pushDirectory(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

bool PVFile::hasSameContent(const PVFile& other) const {
  // Counters take part: the same hash text with an advanced counter counts as different content.
  return hash == other.hash && etag == other.etag;
}

std::string PVFile::stateToString(State state) {
  switch (state) {
    case ON_LOCAL:
      return "ON_LOCAL";
    case ON_REMOTE:
      return "ON_REMOTE";
    case ON_MODIFIED:
      return "ON_MODIFIED";
    case ON_DELETED:
      return "ON_DELETED";
    default:
      return "ON_UNKNOWN";
  }
}

bool PVFile::isUploading() const {
  return storeState == STORE_UPLOAD_QUEUED || storeState == STORE_UPLOADING;
}

bool PVFile::isDownloading() const {
  return storeState == STORE_DOWNLOAD_QUEUED || storeState == STORE_DOWNLOADING;
}

bool PVFile::isValid() const {
  return !path.empty() && (localState != ON_UNKNOWN || remoteState != ON_UNKNOWN);
}

std::string PVFile::getParentDir() const {
  // Works on the stored text so that no name is parsed as a drive.
  std::string text = path;
  // Without this the search would find a folder's own closing "\" and return the folder itself.
  // "a\b\" is cut to "a\b", which gives "a\"; a top-level "a\" gives "".
  if (isDirectory && !text.empty() && text.back() == '\\') text.pop_back();
  size_t cut = text.rfind('\\');
  return cut == std::string::npos ? std::string() : text.substr(0, cut + 1);
}

PVHash PVFile::computeLocalHash() const {
  if (isDirectory || absolutePath.empty()) return PVHash();
  // The counter is always 0 here, so a comparison with a stored hash whose counter has moved on
  // has to use `value` alone.
  return PVHash(ov::OVInputFilesStream::sha256Of(ov::fs::OVFile(absolutePath), kHashBlockSize), 0);
}

bool PVFile::isSystemDir() const { return resourceType.find("account-root") != std::string::npos; }

struct tm PVFile::getModified() const {
  // Read field by field so that weekday and day of the year stay zero.
  struct tm time;
  std::memset(&time, 0, sizeof time);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // A stored text may hold any numbers: a year or month whose offset would leave the
  // int range counts as a text that does not parse.
  if (std::sscanf(modified.c_str(), "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute,
                  &second) == 6 &&
      year >= std::numeric_limits<int>::min() + 1900 && month != std::numeric_limits<int>::min()) {
    // struct tm counts years from 1900 and months from 0: 2024-03 becomes 124 and 2.
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
  }
  return time;
}

int64_t PVFile::modifiedNs() const {
  if (modified.empty()) return 0;
  struct tm time = getModified();
  // timegm takes the fields as UTC, whatever the machine's time zone. A text that did not parse
  // leaves all fields zero, which means the last day of 1899; that is negative and so gives 0
  // below.
  const time_t seconds = timegm(&time);
  return seconds > 0 ? static_cast<int64_t>(seconds) * 1000000000LL : 0;
}

void PVFile::setModified(const struct tm* time) {
  if (!time) return;
  std::ostringstream output;
  // A new stream takes the global locale; the classic one keeps the stored text independent of it.
  output.imbue(std::locale::classic());
  output << std::put_time(time, kTimePattern);
  modified = output.str();
}

PVFile::Mutator PVFile::state(StoreState storeState) {
  // Captured by value, so the mutator may outlive the call that made it.
  return [storeState](PVFile& file) { file.storeState = storeState; };
}

PVFile::Mutator PVFile::state(StoreState storeState, const std::string& hashText) {
  return [storeState, hashText](PVFile& file) {
    file.storeState = storeState;
    file.hash.value = hashText;
    // Advances even when the text is the same as before, so hasSameContent tells the record from
    // its earlier state.
    file.hash.advanceCounter();
  };
}

PVFile::Mutator PVFile::state(StoreState storeState, const std::string& hashText,
                              const PVHash& etag, const std::string& modified) {
  return [storeState, hashText, etag, modified](PVFile& file) {
    file.storeState = storeState;
    file.hash.value = hashText;
    file.hash.advanceCounter();
    file.etag = etag;
    file.modified = modified;
  };
}

PVFile::Mutator PVFile::state(StoreState storeState, const PVHash& hash, const PVHash& etag,
                              const std::string& modified) {
  return [storeState, hash, etag, modified](PVFile& file) {
    file.storeState = storeState;
    // Takes the hash with its counter as given and does not advance it, unlike the overloads that
    // take a hash text.
    file.hash = hash;
    file.etag = etag;
    file.modified = modified;
  };
}

}  // namespace pv
