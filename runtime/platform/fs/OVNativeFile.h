#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/platform/cloudfiles/OVCfEntryAttribute.h"

namespace ov {
namespace platform {
namespace fs {

// Attribute bits in the values the runtime's callers know from Windows.
enum OVAttributeBits : uint32_t {
  kAttributeReadOnly = 0x1,
  kAttributeHidden = 0x2,
  kAttributeSystem = 0x4,
  kAttributeDirectory = 0x10,
  kAttributeNormal = 0x80,
  kAttributeTemporary = 0x100,
  kAttributeReparsePoint = 0x400,
  kAttributeOffline = 0x1000,
  kAttributeRecallOnDataAccess = 0x400000,
};

// The bits kept in the extended attribute kAttributeName; the others are derived
// from the inode (directory, symbolic link, and for a file read-only from the owner's
// write bit). A directory's read-only bit is kept in the extended attribute as well,
// so it never takes away the user's right to create entries in it.
constexpr uint32_t kStoredAttributes = kAttributeHidden | kAttributeSystem | kAttributeTemporary |
                                       kAttributeOffline | kAttributeRecallOnDataAccess;
constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;

// The extended attribute holding the stored bits as decimal text, on every file but a
// placeholder, which keeps them in its entry record (OVCfEntryRecord.h) so that one
// attribute holds all the placeholder layer keeps of it.
extern OV_API const char* const kAttributeName;

// What entryInfo reads of one entry.
struct OVNativeEntryInfo {
  bool isDirectory = false;
  bool isLink = false;
  uint64_t size = 0;
  int64_t modifiedSeconds = 0;
  // Of a regular file, its content stamp's device, size and times (see
  // OVNativeContentStamp); 0 otherwise.
  uint64_t device = 0;
  uint64_t stampSize = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  // The stored attribute bits (kStoredAttributes and a directory's read-only bit).
  uint32_t attributes = 0;
  std::string identity;
  // Of a placeholder's regular file (entryInfoAt only): nothing changed it since the
  // placeholder layer stamped its record, as the look-up found it.
  bool placeholderUnchanged = false;
  // Of a regular file (entryInfoAt only): the look-up read the placeholder layer's
  // record and there is nothing to mark in sync: no record of the current version, one
  // marked in sync that nothing changed since its stamp, or one whose data is away.
  bool placeholderSettled = false;
};

// What a file's content is recognised by: its identity (as OVNativeEntryInfo's, with
// the device), size, and last write and last change times in nanoseconds (see
// OVFile::ContentStamp).
struct OVNativeContentStamp {
  std::string identity;
  uint64_t device = 0;
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
};

// The system calls behind the file classes. Every `text` is a runtime path text
// (Windows form) and is turned into the native path just before the call.
// Functions returning bool leave errno set on failure. All are thread-safe.
class OV_API OVNativeFile {
 public:
  // The Windows attribute set of the entry (the link itself for a symbolic link, with
  // the directory bit when it points at a directory); kAttributeNormal when no other
  // bit is set; kInvalidAttributes when the entry cannot be read.
  static uint32_t attributes(const std::string& text);
  // Replaces the settable attributes: read-only (for a file all write bits cleared, or
  // the owner's write bit set), hidden, system, temporary and offline. Recall-on-data-access is
  // kept: it belongs to the placeholder layer (see setStoredAttributes).
  static bool setAttributes(const std::string& text, uint32_t bits);
  // Writes exactly the stored bits of `bits` (kStoredAttributes) into the extended
  // attribute, keeping a directory's read-only bit; used by the placeholder layer for
  // recall-on-data-access and offline.
  static bool setStoredAttributes(const std::string& text, uint32_t bits);

  // True when the entry (following links) is a directory.
  static bool isDirectory(const std::string& text);
  // True when the entry itself is a symbolic link.
  static bool isLink(const std::string& text);
  // True when the entry (following links) is a directory at the top of a mounted file
  // system (a volume's root, where the system keeps folders of its own such as
  // "lost+found"). False for anything else or what cannot be read.
  static bool isFileSystemRoot(const std::string& text);
  // Size in bytes of the entry (0 for a directory or a link); false when unreadable.
  static bool size(const std::string& text, uint64_t& bytes);
  // True when both entries (following links) lie on the same file system (device);
  // false when either cannot be read.
  static bool sameDevice(const std::string& first, const std::string& second);

  // 32 lower-case hex digits (following links): the inode number as 8 little-endian
  // bytes, then 8 little-endian bytes of the inode's birth time in nanoseconds, or of
  // its generation where the file system keeps no birth time, so that an inode number
  // the file system hands out again after a deletion gives another identity. Empty
  // when the entry cannot be read. Survives renames.
  static std::string identity(const std::string& text);
  // The same of the entry open as `fd` (as the entry's path would give it), without a
  // look-up by path; empty when it cannot be read.
  static std::string identity(int fd);
  // Kind, size (0 for a directory and for a file whose data is not present), modified
  // time, stored attribute bits and identity of the entry in one look-up; a symbolic
  // link is described by what it points at (and isLink set). False when the entry
  // cannot be read.
  static bool entryInfo(const std::string& text, OVNativeEntryInfo& out);
  // The same of the entry `name` in the open directory `directoryFd`, whose native
  // path is `directoryNative`: the entry is looked up from the directory, so the
  // kernel walks no path for it nor, where the kernel can look attributes up from a
  // directory, for its extended attributes.
  // `reading`, when given, carries what reading the folder's earlier entries learnt of
  // their attributes (cloudfiles::OVCfEntryAttribute::FolderReading).
  static bool entryInfoAt(int directoryFd, const std::string& directoryNative,
                          const std::string& name, OVNativeEntryInfo& out,
                          cloudfiles::OVCfEntryAttribute::FolderReading* reading = nullptr);
  // The content stamp of the regular file at `text` (a link is followed); false when
  // it cannot be read or is not a regular file.
  static bool contentStamp(const std::string& text, OVNativeContentStamp& out);
  // The stamp of the entry at `text` itself (a link is not followed): of a regular
  // file its content stamp; of a directory its identity and device, its own modified
  // and change times, and with `tree` the latest change time of it and of everything
  // below it as changedNs and the number of entries below it as size. `directory`
  // tells which. False (errno ENOENT for a missing entry) when it cannot be read.
  static bool entryStamp(const std::string& text, bool tree, OVNativeContentStamp& out,
                         bool& directory);
  // The clock the file system stamps writes with (the coarse real-time clock), in
  // nanoseconds since 1970: a write after this call is stamped no earlier.
  static int64_t fileClockNs();
  // Last-write time in seconds since 1970 UTC (following links).
  static bool modifiedTime(const std::string& text, int64_t& seconds);
  // Sets access and modification time to `seconds` since 1970 UTC.
  static bool setTimes(const std::string& text, int64_t seconds);
  // Bytes available to the caller on the file system holding the entry (or, for an
  // entry still to be created, its directory); 0 on failure.
  static uint64_t freeSpace(const std::string& text);

  static bool makeDirectory(const std::string& text);
  // Creates a new file holding `content` with the attribute `bits` (exclusive create).
  // False when the entry already exists. Any other failure removes what was created
  // and throws OVPlatformSpecificException (message: the text, code: errno).
  static bool createFile(const std::string& text, const std::string& content, uint32_t bits);
  // Creates an empty regular file that only its owner may read and write. An entry
  // of that name that exists already is left as it is and counts as success. False
  // (errno set) when the file cannot be created.
  static bool createOwnerOnly(const std::string& text);
  // Removes a non-directory entry (a link is removed itself). Refused with EBUSY
  // while another open file description holds a lock on it.
  static bool removeFile(const std::string& text);
  // Removes an empty directory, or a symbolic link (never what it points to).
  static bool removeDirectory(const std::string& text);
  // Has the system put the directory's entries (names made, renamed or removed in it)
  // on the disk; false with errno when it cannot.
  static bool syncDirectory(const std::string& text);
  // rename(2) replacing an existing file; refused (EBUSY) while either file is locked.
  static bool rename(const std::string& from, const std::string& to);
  // Moves the regular file `from` onto `to` only while `to` is what `expected` says:
  // absent when it is null (the rename itself refuses an existing name, so nothing that
  // appeared meanwhile is replaced), otherwise a regular file with exactly that stamp,
  // read again just before the rename. False with errno EEXIST (`to` appeared), ESTALE
  // (`to` changed or went), EBUSY (`to` is locked) or the error that kept the move from
  // being made (a name too long, say), and nothing moved. Across file
  // systems the file is copied beside `to` first and that copy is moved the same way.
  static bool moveOnto(const std::string& from, const std::string& to,
                       const OVNativeContentStamp* expected);
  // Moves an entry: rename, or across file systems a regular file is copied (modified
  // time, mode and user attributes kept) and the source removed. A directory does not
  // cross file systems. An existing destination directory is never replaced.
  static bool move(const std::string& from, const std::string& to);
  // Copies a regular file over `to` (created or replaced), keeping the modified time,
  // mode and user attributes. A destination that was not filled completely is removed.
  // Refused (EAGAIN) while `to` is locked.
  static bool copy(const std::string& from, const std::string& to);

  // True while another open file description holds a lock on the regular file.
  static bool isLocked(const std::string& text);
  // Opens for writing with a non-blocking whole-file write lock, the way every writer
  // of the project opens a file: -1 with errno EAGAIN while a lock is held elsewhere.
  // O_TRUNC in `flags` is applied only after the lock is taken. The caller owns the
  // descriptor (the lock goes with its last close).
  static int openForWriting(const std::string& text, int flags, unsigned mode);
  // Opens for reading with a whole-file read lock: -1 (errno EAGAIN) while a writer
  // holds its lock. The caller owns the descriptor.
  static int openReadLocked(const std::string& text);

  // open(2), and stat(2) or lstat(2) (`followLinks` false), of a native path of any
  // length: a path longer than the kernel takes whole (PATH_MAX) is reached from its
  // leading directories, a part at a time. Results and errno as the system calls.
  static int openNative(const std::string& native, int flags, unsigned mode = 0);
  static int statNative(const std::string& native, struct stat& info, bool followLinks);
};

}  // namespace fs
}  // namespace platform
}  // namespace ov
