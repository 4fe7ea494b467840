#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/platform/cloudfiles/OVCloudFilter.h"

namespace ov {
namespace platform {
namespace cloudfiles {

struct OVCfTransfer;

// The data requests of OVCloudFilter: a hydration runs the connection's fetch-data
// callback on a thread of its own (OVCfRegistry keeps it until joined), the callback
// answers through transferData, and every opener of the file waits on the one
// OVCfTransfer. Each operation's contract is the one OVCloudFilter states.
// Thread-safe; nothing throws; failures return false.
class OVCfHydration {
 public:
  OVCfHydration() = delete;

  static bool hydrate(const std::string& path, uint64_t offset, uint64_t length,
                      std::chrono::milliseconds timeout);

  // What a fetch delivers before it waits for a reader to want more: enough for a
  // program that reads the first bytes of a file to tell its type, and for the kernel's
  // read-ahead around them.
  static constexpr uint64_t kFirstBlock = 128 * 1024;

  // Opens the file placeholder `path` to read it as its content arrives: starts its
  // fetch, or joins the one that runs, and waits until the first block is there; a first
  // block kept of the same version from an earlier look is read without a fetch
  // (OVCfFirstBlocks) until a read goes past it. True
  // with `transfer` null when the content is on the disk; true with `transfer` set when
  // it is being fetched (the caller reads through readFetched and ends with closeRead);
  // false when the fetch cannot start, fails or does not move for `timeout`.
  static bool openToRead(const std::string& path, std::chrono::milliseconds timeout,
                         std::shared_ptr<OVCfTransfer>& transfer);
  // Reads up to `size` bytes at `offset` once the fetch has them; a range past the first
  // block lets the fetch go on to the end of the file. The count read (0 past the end),
  // -EAGAIN once the whole file is on the disk (read it there), -EIO when the fetch
  // failed, or gave up after `timeout` without a byte more.
  static ssize_t readFetched(OVCfTransfer& transfer, char* buffer, size_t size, uint64_t offset,
                             std::chrono::milliseconds timeout);
  // A reader is done; the fetch stops when no reader and no caller of hydrate is left,
  // what it fetched dropped (its first block kept, see OVCfFirstBlocks).
  static void closeRead(const std::shared_ptr<OVCfTransfer>& transfer);
  static bool transferData(const OVCfCallbackInfo& info, const void* data, uint64_t offset,
                           uint64_t length);
  static bool transferAnotherVersion(const OVCfCallbackInfo& info, uint64_t size,
                                     int64_t modifiedNs);
  static int waitingOpeners(const std::string& path);

 private:
  enum class Start { Present, Failed, Running };
  // Starts the fetch of `path` for the range [offset, offset + length) (what the
  // callback is told is needed first), or joins the one that runs, counted as a caller
  // waiting for the whole file (`whole`) or as a reader; Running with `transfer` set.
  static Start start(const std::string& path, uint64_t offset, uint64_t length, bool whole,
                     std::shared_ptr<OVCfTransfer>& transfer);
  // readFetched past a kept first block: through the fetch of the file, started once.
  static ssize_t readPastKept(OVCfTransfer& transfer, char* buffer, size_t size, uint64_t offset,
                              std::chrono::milliseconds timeout);
};

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
