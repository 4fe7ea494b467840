#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "modules/core/src/common/PVLocalSeen.h"
#include "runtime/base/OVExport.h"
#include "runtime/fs/OVPath.h"

struct PVWebdavResource;

namespace ov {
namespace fs {
class OVFile;
}
}  // namespace ov

namespace pv {

// A content hash or entity tag with its change counter. Stored and exchanged in the
// packed form "{value}:{counter}". A plain value.
struct OV_API PVHash {
  PVHash() = default;
  PVHash(std::string value, int32_t counter) : value(std::move(value)), counter(counter) {}

  // Reads a packed text split at ":". Exactly two pieces set the value to the first
  // and the counter to the second, read as a decimal 32-bit number (leading blanks and
  // a sign allowed, trailing characters ignored). A second piece that is no number
  // throws std::invalid_argument, one out of the 32-bit range std::out_of_range; any
  // other number of pieces leaves the hash unchanged.
  void setPackedHash(const std::string& packed);
  // "{value}:{counter}".
  std::string packedHash() const;
  // Moves the counter on by one. The stored counter may be any 32-bit value: past the
  // largest it goes on from the smallest, so it still differs from the one before.
  void advanceCounter();

  bool operator==(const PVHash& other) const {
    return value == other.value && counter == other.counter;
  }
  bool operator!=(const PVHash& other) const { return !(*this == other); }

  std::string value;
  int32_t counter = 0;
};

// The record of one file or directory known to the sync core: an entry of the local
// sync folder, a row of the state database or an entry of a server listing. A plain
// value, copied and moved freely and handed between threads by value; it owns nothing
// but its texts. Relative paths use "\" between components (the database's form) and
// a directory's texts end with "\"; `absolutePath` is a native path of this machine.
struct OV_API PVFile {
  // The values of `localState` and `remoteState`. stateToString gives "ON_UNKNOWN"
  // for the last two, which the engine alone writes.
  enum State : int32_t {
    ON_UNKNOWN = 0,
    ON_LOCAL = 1,
    ON_REMOTE = 2,
    ON_MODIFIED = 3,
    ON_DELETED = 4,
    // A folder whose name on disk is being fixed (local side only): the store's
    // update keeps it; only the statements that name the state column change it.
    ON_NAME_FIXED = 5,
    // Moved or given a new name on that side; the pending target is in pathRename.
    ON_MOVED = 6,
  };

  // How the record came about, or the transfer under way. Values read from the
  // database that are not listed here are kept as they are.
  enum StoreState : int32_t {
    STORE_LOCAL = 0,            // built from a local path or file
    STORE_REMOTE = 2,           // built from a server resource
    STORE_UPLOAD_QUEUED = 4,    // an upload is waiting in the output queue
    STORE_UPLOADING = 5,        // an upload is running
    STORE_DOWNLOAD_QUEUED = 7,  // a download is waiting in the input queue
    STORE_DOWNLOADING = 8,      // a download is running
    STORE_EMPTY = 10,           // default-constructed record
  };

  using Mutator = std::function<void(PVFile&)>;

  // Every text empty, sizes and states 0, storeState STORE_EMPTY.
  PVFile() = default;
  // A record for `path`: isDirectory from the path's form, storeState STORE_LOCAL. A
  // relative path becomes `path` (nothing else is derived); an absolute path leaves
  // every path field empty.
  explicit PVFile(const ov::fs::OVPath& path);
  // A record for an entry of the sync folder under `root`: isDirectory from the disk,
  // storeState STORE_LOCAL, the path fields by setPath, `modified` from the entry's
  // modification time when it has one. `unused` has no effect.
  PVFile(const ov::fs::OVFile& file, const std::string& root, bool unused);
  // A record for a listed server resource under the server module's `root`: size,
  // etag (packed), collection values, display name and resource type from the
  // resource, storeState STORE_REMOTE, the path fields from the resource's path, and
  // `modified` from its last-modified date when that reads. A resource path that is
  // outside `root`, has "." or ".." segments, or a name holding "\" or NUL is refused
  // (the path fields stay empty; the listing reports it) so that a server name can never
  // address a file outside the sync folder or alias another item.
  PVFile(const PVWebdavResource& resource, const std::string& root);

  PVFile(const PVFile&) = default;
  PVFile(PVFile&&) = default;
  PVFile& operator=(const PVFile&) = default;
  PVFile& operator=(PVFile&&) = default;
  // Records are never destroyed through a base pointer.
  ~PVFile() = default;

  // Recomputes path, dir, absolutePath, itemId, parentId, pathReverse and an empty
  // displayName from `absolute` and the sync root `root` (see the table in the tests).
  // Returns false, logs and leaves the record unchanged when `absolute` does not lie
  // inside `root`.
  bool setPath(const ov::fs::OVPath& absolute, const ov::fs::OVPath& root);
  // A copy whose path fields are recomputed from `base` joined with `path`, under `root`.
  PVFile getPath(const ov::fs::OVPath& root, const ov::fs::OVPath& base) const;
  // The database key: `path` reversed character by character.
  static std::string generateLookupKey(const PVFile& file);
  // `text` reversed character by character: the bytes of one UTF-8 character keep
  // their order, so the key of a valid path is valid UTF-8 too. A byte that starts
  // no valid character counts as a character of its own.
  static std::string reversePath(const std::string& text);
  // A record path ("\" between names, a directory ending in "\") as a relative path,
  // each name taken as it stands: "a:b.txt" is a plain file name, never a drive.
  static ov::fs::OVPath relativePath(const std::string& text);

  // Equal values and counters of both hash and etag; paths, size and times are ignored.
  bool hasSameContent(const PVFile& other) const;

  // "ON_LOCAL", "ON_REMOTE", "ON_MODIFIED", "ON_DELETED"; "ON_UNKNOWN" for any other value.
  static std::string stateToString(State state);

  void setState(StoreState state) { storeState = state; }
  StoreState getState() const { return storeState; }
  bool isUploading() const;
  bool isDownloading() const;
  // The server has the item (the etag value is not empty).
  bool wasUploaded() const { return !etag.value.empty(); }
  // The entity tag of the server version the record names, as a request sends it (an
  // If-Match); "" when it names none.
  std::string entityTag() const { return etag.value.empty() ? std::string() : etag.packedHash(); }
  // The local content was hashed (the hash value is not empty).
  bool wasDownloaded() const { return !hash.value.empty(); }
  // No path and storeState STORE_EMPTY.
  bool isEmpty() const { return path.empty() && storeState == STORE_EMPTY; }
  // A path and at least one known state.
  bool isValid() const;
  void setDirectory(bool directory) { isDirectory = directory; }
  // The relative directory (directory form) that holds the record; "" at the top.
  std::string getParentDir() const;

  void setHash(const PVHash& value) { hash = value; }
  const PVHash& getHash() const { return hash; }

  // SHA-256 of the file at absolutePath, read through a locked stream in 1 MiB blocks;
  // 64 lower-case hex digits, counter 0. Empty for a directory, a record without
  // absolutePath, or a file that cannot be read.
  PVHash computeLocalHash() const;

  // resourceType contains "account-root" (which covers "account-root-ancestor").
  bool isSystemDir() const;
  // `modified` ("%Y-%m-%d %H:%M:%S") as a calendar time; other fields zero.
  struct tm getModified() const;
  // `modified` as nanoseconds since 1970 (UTC); 0 when it holds no date after 1970.
  int64_t modifiedNs() const;
  // Prints `time` into `modified`; null leaves it unchanged.
  void setModified(const struct tm* time);

  // Mutators the state database applies to records; each captures its arguments.
  // Sets storeState.
  static Mutator state(StoreState storeState);
  // Sets storeState, the hash value to `hashText`, and adds 1 to the hash counter.
  static Mutator state(StoreState storeState, const std::string& hashText);
  // As above, then sets etag and modified.
  static Mutator state(StoreState storeState, const std::string& hashText, const PVHash& etag,
                       const std::string& modified);
  // Sets storeState, hash, etag and modified.
  static Mutator state(StoreState storeState, const PVHash& hash, const PVHash& etag,
                       const std::string& modified);

  std::string localUid;
  std::string pathReverse;
  std::string path;
  std::string dir;
  std::string absolutePath;
  std::string pathOrig;
  std::string dirOrig;
  std::string pathRename;
  std::string displayNameRename;
  std::string itemId;
  std::string parentId;
  int64_t size = 0;
  PVHash etag;
  PVHash hash;
  bool isDirectory = false;
  State localState = ON_UNKNOWN;
  State remoteState = ON_UNKNOWN;
  std::string modified;
  std::string collectionOwner;
  std::string collectionId;
  std::string shareLink;
  std::string displayName;
  std::string resourceType;
  std::string updated;
  std::string created;
  // Filled from a server listing only; not stored in the database.
  bool isAccountRoot = false;
  bool isFileCollection = false;
  bool isUploadCollection = false;
  // The server's hash of a file's content, when the listing asked for it (the listings
  // of a whole tree do); filled from a server listing only, not stored in the database.
  std::string serverHash;
  int32_t isPlaceholder = 0;
  StoreState storeState = STORE_EMPTY;
  // Filled from a local listing only, for a regular file (else 0): the rest of its
  // content stamp as the listing read it (ov::fs::OVFile::ContentStamp, whose identity
  // is localUid); not stored in the database.
  uint64_t stampDevice = 0;
  uint64_t stampSize = 0;
  int64_t stampModifiedNs = 0;
  int64_t stampChangedNs = 0;
  // Filled from a local listing only, for a regular file: the listing read the file's
  // placeholder record and there is nothing to mark in sync (no record, one marked in
  // sync that nothing changed since, or one whose data is away); not stored.
  bool placeholderSettled = false;
  // Of a command's record: what the pass that made the command saw of its local entry
  // (see PVLocalGuard); not stored in the database.
  PVLocalSeenSlot seen;
  // Of a command that makes or replaces an entry here: what that pass saw of the folder
  // the entry goes into (unseen at the top of the sync folder); not stored either.
  PVLocalSeenSlot seenFolder;
};

}  // namespace pv
