#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/base/OVExport.h"

// The cloud-filter platform of the runtime: sync roots, placeholders, hydration and
// dehydration, kept as extended attributes and sparse files on the local file system.
// Paths here are native (Linux) texts; the file-system classes above translate.
namespace ov {
namespace platform {
namespace cloudfiles {

// Identifies one connection of a sync root; 0 is never handed out.
using OVCfConnectionKey = int64_t;
// Identifies one data request (one hydration) within a connection.
using OVCfTransferKey = int64_t;

enum class OVCfCallbackType : uint32_t { FetchData = 0, None = 0xFFFFFFFFu };

// What the platform knows about the file a callback is about. Path texts are in the
// Windows form: volumeDosName (empty on this platform) followed by normalizedPath
// gives the full path with backslash separators.
struct OVCfCallbackInfo {
  OVCfConnectionKey connectionKey = 0;
  OVCfTransferKey transferKey = 0;
  std::u16string volumeDosName;
  std::u16string normalizedPath;
  uint64_t fileSize = 0;
  std::vector<uint8_t> fileIdentity;
};

// The range the opener needs (required) and the range it would like (optional).
struct OVCfFetchDataParameters {
  uint64_t requiredFileOffset = 0;
  uint64_t requiredLength = 0;
  uint64_t optionalFileOffset = 0;
  uint64_t optionalLength = 0;
};

struct OVCfCallbackParameters {
  OVCfFetchDataParameters fetchData;
};

// Called on a thread of the platform; must not throw.
using OVCfCallback = void (*)(const OVCfCallbackInfo* info,
                              const OVCfCallbackParameters* parameters);

// One entry of a callback table; a table ends at the first entry of type None.
struct OVCfCallbackRegistration {
  OVCfCallbackType type = OVCfCallbackType::None;
  OVCfCallback callback = nullptr;
};

// The persistent description of a sync root.
struct OVCfSyncRegistration {
  std::string providerName;
  std::string providerVersion;
  std::string syncRootIdentity;
  std::string providerId;  // GUID text
};

struct OVCfSyncPolicies {
  uint32_t hydration = 0;
  uint32_t population = 0;
  uint32_t inSync = 0;
  uint32_t hardLink = 0;
  uint32_t placeholderManagement = 0;
};

enum OVCfRegisterFlags : uint32_t {
  OV_CF_REGISTER_FLAG_NONE = 0,
  OV_CF_REGISTER_FLAG_UPDATE = 1,
  OV_CF_REGISTER_FLAG_DISABLE_ON_DEMAND_POPULATION_ON_ROOT = 2,
};

enum class OVCfPinState : uint32_t {
  Unspecified = 0,
  Pinned = 1,
  Unpinned = 2,
  Excluded = 3,
  Inherit = 4,
};

enum OVCfPlaceholderCreateFlags : uint32_t {
  OV_CF_PLACEHOLDER_CREATE_FLAG_NONE = 0,
  OV_CF_PLACEHOLDER_CREATE_FLAG_DISABLE_ON_DEMAND_POPULATION = 1,
  OV_CF_PLACEHOLDER_CREATE_FLAG_MARK_IN_SYNC = 2,
};

struct OVCfPlaceholderCreateInfo {
  std::string relativeFileName;  // one name, no separators
  bool isDirectory = false;
  uint64_t fileSize = 0;
  // Modification time in nanoseconds since 1970 UTC.
  int64_t modifiedTimeNs = 0;
  std::vector<uint8_t> fileIdentity;
  uint32_t flags = OV_CF_PLACEHOLDER_CREATE_FLAG_NONE;
};

// What is recorded about a placeholder. inSync is true only while the entry is
// marked in sync and (for a file) its size, modified time and change time still match
// the stamp taken when it was marked: a write clears it, as the platform does, also
// when the writer sets size and modified time back afterwards.
struct OVCfPlaceholderInfo {
  bool inSync = false;
  bool partial = false;   // some content is not on the disk
  uint64_t fileSize = 0;  // the file's size to programs; 0 for a directory
  OVCfPinState pinState = OVCfPinState::Unspecified;
  std::vector<uint8_t> fileIdentity;
};

// What freeing up the content of a file placeholder came to.
enum class OVCfFreeUp {
  Done,        // its content is freed up (or was not on the disk)
  InUse,       // another program has the file open
  NotInSync,   // it holds what the server does not have (edited, or never uploaded)
  OtherNames,  // it has more than one name (hard links share the content)
  Failed,      // not a file placeholder inside a sync root, or a system call failed
};

enum class OVCfConvertCheck {
  Supported,    // a regular file or directory with its content on the disk
  Unreadable,   // nothing can be read at the path
  Unsupported,  // a symbolic link, a special file, or a sparse file
};

// Process-wide cloud-filter layer. Every operation is thread-safe; the registry of
// connections and transfers is guarded by one mutex, so connect and disconnect may
// run while callbacks arrive. No operation throws: failures return false (or 0) and
// leave the disk as it was.
//
// This is the layer's public face; the work is done by one class per concern:
// OVCfSyncRoots (registration, connections, the front mode), OVCfPlaceholders (the
// placeholders on the disk), OVCfHydration (data requests), on top of OVCfRegistry
// (connections and running transfers), OVCfTransfer (one hydration),
// OVCfEntryAttribute (the entry record in its attribute) and OVCfRootPaths.
class OV_API OVCloudFilter {
 public:
  OVCloudFilter() = delete;

  // Records `root` (an existing directory, not a symbolic link) as a sync root.
  // A root that is already registered is updated only with OV_CF_REGISTER_FLAG_UPDATE.
  // A stale mount on `root` (its serving process died) is cleared first.
  static bool registerSyncRoot(const std::string& root, const OVCfSyncRegistration& registration,
                               const OVCfSyncPolicies& policies, uint32_t flags);
  // Removes the record; false when `root` was not registered. Connections of the
  // root in this process end with it.
  static bool unregisterSyncRoot(const std::string& root);
  // Reads the record of a registered root; false when there is none.
  static bool readSyncRootRegistration(const std::string& root, OVCfSyncRegistration& registration,
                                       OVCfSyncPolicies& policies);

  // Connects a registered root to a callback table that the caller keeps alive until
  // disconnect. A root already connected in this process is reconnected: its old key
  // stops working. Returns the new key, 0 on failure. In FrontMode::Fuse (the
  // default), the root is also mounted over (OVCfMount) so that placeholders hydrate
  // when any program opens them; where that cannot be done, the connection works
  // without it and one warning is logged per process. Before it is mounted, the root's
  // placeholders held back while no connection served it get their modes back, and
  // those a fetch cut off with its process left marked as being fetched lose the mark
  // (OVCfRootSweep).
  static OVCfConnectionKey connectSyncRoot(const std::string& root,
                                           const OVCfCallbackRegistration* table);
  // Ends a connection; its running transfers fail from now on and its mount goes.
  // When no other connection serves its root, the root's placeholders whose content is
  // not on the disk are held back: unreadable (mode 0) until the next connection, their
  // own modes kept in their records (OVCfRootSweep). False for an unknown key.
  static bool disconnectSyncRoot(OVCfConnectionKey key);
  // Whether the connection `key` serves other programs' opens through its mount (its
  // root is mounted over); false for an unknown key, without a mount (FrontMode::NoFuse,
  // or FUSE could not be used) and while a mount taken away is not back.
  static bool isMounted(OVCfConnectionKey key);

  // A connected root's mount that another program took away (fusermount3 -u, umount
  // -l, a file manager's eject) is seen within moments of the change of the mount table
  // and the root is mounted over again at once; the listener then hears of it with the
  // root as connectSyncRoot was given it, whether it is mounted again and, when not, why.
  // Called on a thread of the layer's own, without any of its locks held. Process-wide;
  // an empty function stops the calls.
  using MountListener =
      std::function<void(const std::string& root, bool mountedAgain, const std::string& reason)>;
  static void setMountListener(MountListener listener);
  // Mounts `root` again when its mount was taken away and could not be mounted again
  // then. True when it is mounted now, or was never taken away (also for a root without
  // a connection or one served without a mount); `reason` says why not.
  static bool restoreMount(const std::string& root, std::string& reason);

  // Says whether a regular file another program deletes through a mount is one of the
  // sync's own (`root` the mounted folder, `relative` the file below it with "/"), whose
  // deletion would reach the server: such a file is kept in the user's trash
  // (OVCfTrash) rather than deleted, its content fetched first when it is away, and the
  // deletion fails (the file stays) when it cannot be kept. Called on the mount's
  // threads; process-wide; an empty function (the default) keeps none.
  using DeletionKeeper = std::function<bool(const std::string& root, const std::string& relative)>;
  static void setDeletionKeeper(DeletionKeeper keeper);

  // How connecting serves other programs' opens of placeholders (process-wide).
  enum class FrontMode {
    // FUSE is mounted over the root: an open waits while the content is fetched (the
    // default; without a usable FUSE the connection falls back to NoFuse, warned once).
    Fuse,
    // No mount: a placeholder not yet hydrated reads as an empty file to other programs
    // (the layer's own tests; the program then makes no placeholders, see
    // OVPlaceholder::setOnDemand).
    NoFuse,
  };
  static void setFrontMode(FrontMode mode);
  static FrontMode frontMode();

  // True when the file open as `fd` is a placeholder whose content is not on the disk.
  static bool contentAbsent(int fd);
  // How many callers are waiting for the running hydration of `path` (0 when none runs).
  static int waitingOpeners(const std::string& path);

  // Creates one placeholder named info.relativeFileName in `baseDirectory`, which must
  // lie inside `syncRoot`, a registered sync root (symbolic links resolved). A file is a sparse
  // file of the given size with no data blocks, partial and not in sync unless the
  // in-sync flag is given; a directory is created in sync. A name that is empty, ".",
  // "..", or holds "/", "\" or NUL is refused. An existing entry is never replaced.
  // `identity`, when given, receives the new entry's (as OVNativeFile::identity tells
  // it of the entry's path).
  static bool createPlaceholder(const std::string& syncRoot, const std::string& baseDirectory,
                                const OVCfPlaceholderCreateInfo& info,
                                std::string* identity = nullptr);

  // Makes an existing file or directory inside a registered root a placeholder with
  // the given identity (may be empty), marked in sync when `markInSync`. Its content
  // stays. Symbolic links are refused.
  static bool convertToPlaceholder(const std::string& path, const std::vector<uint8_t>& identity,
                                   bool markInSync);

  // Whether `path` (not followed when it is a link) may become a placeholder.
  static OVCfConvertCheck checkConvertible(const std::string& path);

  // False when `path` is not a placeholder (or cannot be read).
  static bool getPlaceholderInfo(const std::string& path, OVCfPlaceholderInfo& info);

  static bool setPinState(const std::string& path, OVCfPinState state);

  // Makes a file placeholder online-only: fails while any other descriptor has the
  // file open, for a file that is not in sync (local edits would be lost), and for a
  // file with more than one name (hard links share the content).
  // Otherwise unpins it, frees its content (keeping size and modified time), and
  // marks it partial and in sync.
  static bool dehydratePlaceholder(const std::string& path);
  // The same, saying why it was refused.
  static OVCfFreeUp freeUpPlaceholder(const std::string& path);
  // How long a free-up waits for another descriptor of the file to close before it is
  // refused (default 500 ms): the mount lets go of a program's descriptor only after
  // the program has closed the file and gone on.
  static void setFreeUpPatience(std::chrono::milliseconds patience);

  // A placeholder whose content is not on the disk but that was written to or cut
  // while no mount served it holds the user's edit: it becomes an edited file (neither
  // partial nor in sync) that the server's bytes are never fetched over. True when that
  // was so and is recorded now; false for any other file and one a fetch holds.
  static bool keepLocalEdit(const std::string& path);

  // Marks the file placeholder `path`, whose content is on the disk, in sync, with a
  // stamp of the file as it is: only while it still has the size, modified time and
  // change time (nanoseconds) given, the file whose bytes the caller knows the server
  // to hold. False, with nothing changed, for a file that differs from them (changed
  // since), is no placeholder or whose content is not on the disk.
  static bool markInSync(const std::string& path, uint64_t size, int64_t modifiedNs,
                         int64_t changedNs);

  // Stands for an application opening a partial placeholder: runs the fetch-data
  // callback of the connection whose root holds `path` on a thread of its own, for
  // the given range (cut to the end of the file), and waits at most `timeout` for it.
  // True when the file is fully hydrated afterwards (at once for a file that is not
  // partial). Callers that ask for the same file while a transfer runs wait for that
  // one. A placeholder changed since its stamp (written to, cut) is refused: its local
  // data is not replaced. One only renamed, or given another mode or attributes, while
  // none of its content is on the disk, is fetched. The file takes the server's
  // modified time stamped when the placeholder was made. The content is fetched into a
  // file without a name beside the placeholder and copied into it only once every byte
  // is there and synced, the placeholder unreadable (mode 0) while it is: its name never
  // gives part of the content to a program of the user.
  // A transfer that fails, is cancelled or times out refuses later data and leaves the
  // file without content, as it was. Callbacks are given the file's path under the root as
  // connectSyncRoot was given the root; names holding "\" or not UTF-8 are not fetched.
  static bool hydrate(const std::string& path, uint64_t offset, uint64_t length,
                      std::chrono::milliseconds timeout);

  // Answers a data request. With data: writes `length` bytes at `offset` of the
  // transfer's file; when the whole file is present, clears partial, restores the
  // modified time recorded before hydration and renews the in-sync stamp. Without
  // data: acknowledges a deletion. False for an unknown or cancelled transfer, a
  // connection that has ended, a range past the file size, or a failed write; errno
  // then tells which (ENOENT, ECANCELED, ENOTCONN, EINVAL, or the write's own error).
  // A file that someone else cut, grew or wrote to during the transfer ends it
  // (ECANCELED): it is neither filled up nor freed again, and stays not in sync.
  // The first data of a transfer marks the file's record as being fetched and reports
  // the file changed (OVNativePath::changed), once; completing it reports it again.
  static bool transferData(const OVCfCallbackInfo& info, const void* data, uint64_t offset,
                           uint64_t length);

  // Answers a data request with another version of the file than its placeholder shows
  // (the server's file changed since the placeholder was made): before any data of the
  // request, the placeholder takes that version's size and modified time (its stamp
  // renewed), so that the data that follows fills it up to the new size. The openers
  // waiting for the request read the new version; the change is reported (attributes
  // only). False, with nothing changed, once data was written, for an unknown or ended
  // request (ENOENT, ECANCELED), a connection that has ended (ENOTCONN), or a file that
  // someone else changed meanwhile (ECANCELED: the request ends as transferData's does).
  static bool transferAnotherVersion(const OVCfCallbackInfo& info, uint64_t size,
                                     int64_t modifiedNs);
};

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
