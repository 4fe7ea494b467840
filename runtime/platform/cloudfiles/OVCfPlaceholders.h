#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/platform/cloudfiles/OVCfEntryRecord.h"
#include "runtime/platform/cloudfiles/OVCloudFilter.h"

namespace ov {
namespace platform {
namespace cloudfiles {

// The placeholder operations of OVCloudFilter on the disk: making placeholders,
// converting files, reading their state, pinning and freeing up their content. Each
// works on the real files through one descriptor, with the entry record of
// OVCfEntryAttribute. Each operation's contract is the one OVCloudFilter states.
// Stateless; safe on any thread; nothing throws; failures return false.
class OVCfPlaceholders {
 public:
  OVCfPlaceholders() = delete;

  static bool create(const std::string& syncRoot, const std::string& baseDirectory,
                     const OVCfPlaceholderCreateInfo& info, std::string* identity = nullptr);
  static bool convert(const std::string& path, const std::vector<uint8_t>& identity,
                      bool markInSync);
  static OVCfConvertCheck checkConvertible(const std::string& path);
  static bool info(const std::string& path, OVCfPlaceholderInfo& info);
  static bool setPinState(const std::string& path, OVCfPinState state);
  static OVCfFreeUp dehydrate(const std::string& path);
  // How long dehydrate waits for the write lease (see OVCloudFilter::setFreeUpPatience).
  static void setLeasePatience(std::chrono::milliseconds patience);
  static bool markInSync(const std::string& path, uint64_t size, int64_t modifiedNs,
                         int64_t changedNs);
  // Sets the access and modified times of the in-sync placeholder file `path` whose
  // content is on the disk (utimensat's `times`), and it stays in sync: times set by
  // the sync itself are no edit of its content. False, with nothing changed, for any
  // other file and while a program has it open for writing.
  static bool setTimesInSync(const std::string& path, const struct timespec times[2]);
  static bool contentAbsent(int fd);
  // The size a file described by `st` with the record `entry` has to programs: a
  // placeholder whose content is not on the disk is empty there and has its record's.
  static uint64_t shownSize(const struct stat& st, const OVCfEntryRecord& entry);
  // Puts that size into `st` of the real file open as `fd`, or at `path` (a link is not
  // followed), which the mount presents.
  static void showSize(int fd, struct stat& st);
  static void showSize(const std::string& path, struct stat& st);
  // A partial placeholder (open as `fd`) written to or cut since its stamp, while
  // nothing served opens of it, holds what the user wrote there: it becomes an edited
  // file (neither partial nor in sync) that its content is never fetched over. True when
  // that was the case and is recorded; false for any other file, left as it was.
  static bool keepLocalEdit(int fd);
  // The same for the file at `path` (below a sync root, the real file), when no fetch of
  // this process holds it: a sync pass finds an edit made while the program was stopped
  // before anything opens the file.
  static bool keepLocalEdit(const std::string& path);
  // A partial placeholder (open as `fd`, writable) that a program truncates to nothing
  // needs none of its content: it becomes an empty edited file (neither partial nor in
  // sync) at once, which its content is never fetched over. True when that was done;
  // false for any other file, and while a fetch of this process holds it (the caller
  // then waits for that fetch).
  static bool emptyForTruncation(int fd);
};

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
