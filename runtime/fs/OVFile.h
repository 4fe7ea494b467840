#pragma once

#include <cstdint>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/fs/OVPath.h"

namespace ov {
namespace platform {
namespace fs {
struct OVNativeEntryInfo;
}  // namespace fs
}  // namespace platform

namespace fs {

class OVDirectoryIterator;
struct OVFileLock;

// One file-system entry named by a path. A value: it keeps the path text and the
// path, never an open handle, and every query asks the disk at the moment it is made.
// Expected failures give false, an empty text or a sentinel; only the constructors,
// mkfile, rm of a directory and rmdir throw (see each). One object per thread.
class OV_API OVFile {
 public:
  // Attribute bits for mkfile, setAttributes and existsAttributes; bits above 16 are
  // ignored.
  enum OVFileAttributes {
    Normal = 1,
    Hidden = 2,
    System = 4,
    ReadOnly = 8,
    // A file kept only for a short while by the program that made it.
    Temporary = 16,
  };

  // What one look-up at the disk tells of an entry (see getEntryInfo).
  struct EntryInfo {
    bool isDirectory = false;
    bool isLink = false;
    // Bytes; 0 for a directory and for a placeholder whose data is not present.
    uint64_t size = 0;
    // Last-write time, UTC "%Y-%m-%d %H:%M:%S".
    std::string modified;
    // As getUID.
    std::string uid;
    bool hidden = false;
    bool temporary = false;
    // A placeholder whose data stays away until it is read (its size shows as 0).
    bool dataAway = false;
    // A placeholder nothing changed since the placeholder layer stamped it (known only
    // to a listing's look-up, OVDirectoryIterator::entryInfo; false otherwise).
    bool placeholderUnchanged = false;
    // Of a regular file (known only to a listing's look-up, as placeholderUnchanged): the
    // look-up read its placeholder record and there is nothing to mark in sync: no
    // record, one marked in sync that nothing changed since its stamp, or one whose data
    // is away. False when it was not read.
    bool placeholderSettled = false;
    // Of a regular file, the rest of its content stamp (see getContentStamp; the
    // identity is uid): device, size on disk, last write and change times. 0 otherwise.
    uint64_t stampDevice = 0;
    uint64_t stampSize = 0;
    int64_t stampModifiedNs = 0;
    int64_t stampChangedNs = 0;
  };

  OVFile();
  // Throws OVInvalidArgumentException "Empty path for OVFile." (code 0) when the
  // path's Windows form is empty.
  OVFile(const OVPath& path);  // NOLINT: callers pass paths where files are taken
  // Parses the text (Windows form) and reads its identity; throws as the path parser
  // and as the constructor from a path.
  OVFile(const std::string& text);  // NOLINT
  OVFile(const char* text);         // NOLINT
  OVFile(const OVFile& other) = default;
  OVFile& operator=(const OVFile& other) = default;
  OVFile& operator=(const OVPath& path);
  virtual ~OVFile();

  // The path text (Windows form).
  std::string path() const { return _path; }
  std::string getPath() const { return _path; }
  OVPath ncpath() const { return _value; }
  // A new lock over this file, not yet locked.
  OVFileLock getLock() const;

  // True when the entry can be read from the disk (exists and canRead are one test).
  bool exists() const;
  bool canRead() const { return exists(); }
  // True when this entry and `other` both exist on one volume, so that a rename can
  // move one into the other's place.
  bool onSameVolume(const OVFile& other) const;
  // Exists and is not read-only.
  bool canWrite() const;
  // The entry exists and is a directory (a symbolic link to a directory counts).
  bool isDirectory() const;
  // Not a directory; true for a missing entry.
  bool isFile() const { return !isDirectory(); }
  bool directoryExists() const;
  // The entry itself is a symbolic link (a reparse point): walks and tree removal
  // never descend through it.
  bool isLink() const;
  // The entry is a directory at the top of a mounted file system (a volume's root).
  bool isFileSystemRoot() const;
  // Size in bytes; 0 for a directory and for a placeholder whose data is not present
  // (recall-on-data-access); all ones when the entry cannot be read.
  uint64_t getSize() const;
  // Fills `time` (UTC) with the modified time of an existing non-directory entry;
  // false otherwise, leaving `time` untouched.
  bool getModifiedDate(struct tm& time) const;
  // 32 lower-case hex digits identifying the entry across renames; empty on failure.
  std::string getUID() const;
  // Kind, size, modified time, identity and the hidden and temporary attributes in one
  // look-up (a symbolic link is described by its target); false when the entry cannot
  // be read, leaving `out` untouched. For listing many entries quickly.
  bool getEntryInfo(EntryInfo& out) const;
  // What a regular file's content is recognised by (a link is followed): identity
  // (with the device), size, and last write and last change times in nanoseconds.
  // Equal stamps read at two times mean the content was not written in between when
  // both stored times lie before fileClockNs() taken ahead of the first read.
  struct ContentStamp {
    std::string identity;
    uint64_t device = 0;
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    bool operator==(const ContentStamp& other) const {
      return identity == other.identity && device == other.device && size == other.size &&
             modifiedNs == other.modifiedNs && changedNs == other.changedNs;
    }
    bool operator!=(const ContentStamp& other) const { return !(*this == other); }
  };
  // False when the entry cannot be read or is no regular file.
  bool getContentStamp(ContentStamp& out) const;
  // The stamp of the entry itself (a link is not followed), file or folder; see
  // OVNativeFile::entryStamp for what a folder's stamp holds with `tree`. False when
  // the entry is missing or cannot be read; `directory` tells the kind.
  bool getEntryStamp(ContentStamp& out, bool tree, bool& directory) const;
  // Moves the regular file `from` onto `to` only while `to` is what `expected` says:
  // absent when it is null (an entry that appeared is never replaced), else a regular
  // file with exactly that stamp. False with errno EEXIST, ESTALE or EBUSY when `to` is
  // not as expected; nothing is moved then (see OVNativeFile::moveOnto).
  static bool moveOnto(const OVPath& from, const OVPath& to, const ContentStamp* expected);
  // The time the file system stamps a write made now with, in nanoseconds since
  // 1970; never later than the stamp of a write that follows.
  static int64_t fileClockNs();
  // Bytes available to the caller on the entry's file system; 0 on failure.
  uint64_t getUsableFreeSpace() const;
  // True when every attribute of `attributes` is set on the entry; false when the
  // entry cannot be read. An empty set is true for a readable entry.
  bool existsAttributes(int attributes) const;

  // Replaces the entry's hidden, system and read-only attributes.
  bool setAttributes(int attributes);
  // Sets access and modified time of an existing non-directory entry to `time`, read as
  // UTC (timegm may normalise the fields).
  bool setModifiedDate(struct tm& time);
  // False when the directory exists; otherwise creates it.
  bool mkdir();
  // Creates every missing directory of the path's directory part (never the file
  // name); true when they all exist at the end.
  bool mkdirs();
  bool mkdirsIfNotExists();
  // Creates a new file with `content`; false when the entry already exists. Any other
  // failure removes the partly made file and throws OVPlatformSpecificException
  // (message: the path text, code: errno).
  bool mkfile(int attributes, const std::string& content);
  // For a directory: has the system put its entries (names made, renamed or removed in
  // it) on the disk, so that a rename into it survives a power cut; false when it cannot.
  bool syncDirectory() const;
  // Removes the entry. A file (or a link) that cannot be removed gives false and is
  // logged; a directory that cannot be removed throws OVPlatformSpecificException
  // "Cannot remove <path>" with errno.
  bool rm();
  // Removes a directory tree, never descending through a symbolic link (the link is
  // removed, not its target's content). False when the entry is not a directory.
  // Files that cannot be deleted stay; the first directory that then cannot be
  // removed throws as rm does, after everything else removable is gone.
  bool rmdir();
  // Renames this directory to `newPath`, replacing an existing file there; this object
  // keeps its old path.
  bool mvdir(const std::string& newPath);
  // A free directory name for moving this directory aside: "<name><suffix>", then
  // "<name><suffix> (1)", ... Returns the path unchanged when this is not a directory.
  // Throws std::out_of_range for a path without any directory component.
  OVPath renameDirWithSuffix(const std::string& suffix) const;
  // A free name beside this entry keeping its extension: "<stem><suffix>.<ext>", then
  // "<stem><suffix> (1).<ext>", ... (no "." when there is no extension; a leading dot
  // is part of the stem). The stem is shortened, at a UTF-8 character boundary, so that
  // the name stays within kMaxNameBytes. Returns the path unchanged when nothing exists
  // at it.
  OVPath findNameWithSuffix(const std::string& suffix) const;
  // The same, where `taken` decides which candidate names are in use (beside what exists
  // on the disk, say names another party holds).
  OVPath findNameWithSuffix(const std::string& suffix,
                            const std::function<bool(const OVPath&)>& taken) const;
  // The longest file name in bytes that every supported file system holds (255 bytes
  // of UTF-8 are never more than 255 UTF-16 units).
  static constexpr std::size_t kMaxNameBytes = 255;
  // Opens the caller's stream on the file; returns whether it is open. The write form
  // fails while the file is locked by an OVFileLock or another writer.
  bool openReadStream(std::ifstream& stream) const;
  bool openWriteStream(std::ofstream& stream) const;

 private:
  friend class OVDirectoryIterator;
  // `info` in the form getEntryInfo gives.
  static void fromNative(const platform::fs::OVNativeEntryInfo& info, EntryInfo& out);

  std::string _path;
  OVPath _value;
};

}  // namespace fs
}  // namespace ov
