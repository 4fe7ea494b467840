/*
 * Changes two bits of a file's stored attribute word by reading the extended attribute, adjusting
 * the bits and writing the text back.
 */
#include "runtime/platform/cloudfiles/OVCfContentAttributes.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "runtime/platform/fs/OVNativeFile.h"

namespace ov {
namespace platform {
namespace cloudfiles {

namespace nfs = ov::platform::fs;

bool OVCfContentAttributes::setContentAbsent(int fd, bool absent) {
  // The file layer keeps its stored attribute bits as decimal text.
  uint32_t bits = 0;
  char buffer[32];
  // One byte is held back for the terminator that strtoul needs.
  ssize_t length = ::fgetxattr(fd, nfs::kAttributeName, buffer, sizeof buffer - 1);
  if (length > 0) {
    buffer[length] = '\0';
    bits = static_cast<uint32_t>(std::strtoul(buffer, nullptr, 10)) & nfs::kStoredAttributes;
  } else if (length < 0 && errno != ENODATA) {
    // Absence counts as zero bits; after another failure the stored bits are unknown and must not
    // be overwritten.
    return false;
  }
  const uint32_t content = nfs::kAttributeRecallOnDataAccess | nfs::kAttributeOffline;
  bits = absent ? (bits | content) : (bits & ~content);
  // Zero is kept as no attribute, so one already absent is success.
  if (bits == 0) return ::fremovexattr(fd, nfs::kAttributeName) == 0 || errno == ENODATA;
  std::string value = std::to_string(bits);
  return ::fsetxattr(fd, nfs::kAttributeName, value.data(), value.size(), 0) == 0;
}

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
