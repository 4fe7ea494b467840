#pragma once

#include <sys/stat.h>

#include <string>

#include "runtime/platform/cloudfiles/OVCfEntryRecord.h"

namespace ov {
namespace platform {
namespace cloudfiles {

// Reads and writes the placeholder layer's extended attributes on the real files: the
// entry record of each placeholder ("user.parvel.cf", laid out in OVCfEntryRecord.h)
// with its stamp, the stored attribute bits of any file (in the record of a
// placeholder, else in ov::platform::fs::kAttributeName), and the raw text of any
// other attribute of the layer.
//
// Records older than version 3 keep the bits in the separate attribute. A record is
// always written as version 3 with the bits in it; the separate attribute is removed
// only after that write, so a write cut off at any point leaves the bits readable. A
// file found in the older form by readAttributes is rewritten in the new one then.
//
// Stateless; safe on any thread. Paths are native absolute or relative paths; below a
// mounted sync root they reach the real files, never the mount. Nothing throws: a
// failure returns false with errno as the system call left it.
class OVCfEntryAttribute {
 public:
  OVCfEntryAttribute() = delete;

  // The whole value of attribute `name` of `path` (a link is not followed), or of the
  // open file `fd`; false when it is absent or unreadable.
  static bool readText(const std::string& path, const char* name, std::string& value);
  static bool readText(int fd, const char* name, std::string& value);

  // The entry record of the open file `fd` or of `path`, with the file's attribute bits
  // (from the separate attribute for a record older than version 3); false when there
  // is none or it does not read as a placeholder's record.
  static bool read(int fd, OVCfEntryRecord& entry);
  static bool read(const std::string& path, OVCfEntryRecord& entry);

  // Writes `entry` as it is, its stamp untouched, and then removes the separate
  // attribute when `entry` was read from a record older than version 3.
  static bool write(int fd, const OVCfEntryRecord& entry);

  // Takes the bits of the open file `fd`, which has no record yet, into `entry`; the
  // write that makes `entry` its record removes the separate attribute they came from.
  static void adoptAttributes(int fd, OVCfEntryRecord& entry);

  // The stored attribute bits of the entry at the native path `path` (a link is not
  // followed): from its record when it has one, else from the separate attribute; 0
  // when neither holds any. False when they cannot be read or do not read as bits.
  // A placeholder whose record is older than version 3 and beside the separate
  // attribute is rewritten in the new form, its stamp kept matching if it did.
  static bool readAttributes(const std::string& path, uint32_t& bits);
  // The same of the entry `name` in the open directory `directoryFd`, which `path`
  // names too: the entry is looked up from the directory where the kernel can (no walk
  // of the path for each attribute), else by `path`. `record`, when given, receives the
  // entry record when it is one of the current version, and is left empty (state 0) with
  // version 0 otherwise.
  static bool readAttributesAt(int directoryFd, const std::string& name, const std::string& path,
                               uint32_t& bits, OVCfEntryRecord* record);
  // What reading a folder's entries one after another has learnt: whether the last
  // entry read had neither of our attributes. While entries have none (the files of the
  // default mode), the first look at the next one lists its attribute names, one call
  // that answers for both attributes; after an entry with a record (a placeholder) the
  // record is read first, as above.
  struct FolderReading {
    bool lastHadNone = true;
  };
  // readAttributesAt for an entry of a folder read in order; the result is the same.
  static bool readAttributesAt(int directoryFd, const std::string& name, const std::string& path,
                               uint32_t& bits, OVCfEntryRecord* record, FolderReading* reading);
  // Writes exactly `bits` as the stored bits of the entry at `path` (a link is not
  // followed): into its record when it has one, else into the separate attribute
  // (removed for 0). Moves the change time as any edit of the file does.
  static bool writeAttributes(const std::string& path, uint32_t bits);

  // A placeholder whose content is not on the disk, also while it is being fetched
  // (the content arrives in a file of its own): its real file is empty, so that no
  // program reads anything from it while no mount serves the folder, and the stamp's
  // size is the size the file has to programs (the server's).
  static bool heldEmpty(const OVCfEntryRecord& entry);

  // Writes `entry` with a stamp of the file as it is now (for a placeholder held empty,
  // its size as it stands in `entry`). Writing the record moves the
  // change time itself, so the stamp holds a bound just past the moment of the write;
  // the write is checked against it and made again if it took longer. A stamp that
  // does not settle leaves the file reading as changed, the safe side.
  static bool writeStamped(int fd, OVCfEntryRecord& entry);
  // Writes `entry` with a stamp of the file as `seen` describes it (size, modified and
  // change time, inode), and only while the open file `fd` still is so: a change made
  // after that look is never stamped as unchanged. False, with nothing written, when
  // the file differs from `seen`; false too when it changed while the record was being
  // written (the record then reads as changed, the safe side).
  static bool writeStampedAsSeen(int fd, OVCfEntryRecord& entry, const struct stat& seen);

  // True when the file `st` describes has not changed since `entry` was stamped.
  static bool stampMatches(const struct stat& st, const OVCfEntryRecord& entry);

  // True when a placeholder whose stamp no longer matches still holds nothing of its
  // own: its size and modified time are the stamped ones and not one byte of content
  // is on the disk. Renaming it, or changing its mode or attributes, moves the change
  // time as an edit does; fetching its content then replaces nothing.
  static bool stillEmpty(int fd, const struct stat& st, const OVCfEntryRecord& entry);

  // A file is in sync while marked so and unchanged since; a directory while marked.
  static bool inSync(const struct stat& st, const OVCfEntryRecord& entry);
};

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
