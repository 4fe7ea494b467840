#include "runtime/platform/cloudfiles/OVCfEntryAttribute.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/base/OVLog.h"
#include "runtime/platform/cloudfiles/OVCfRootPaths.h"
#include "runtime/platform/cloudfiles/OVCfTime.h"

namespace ov {
namespace platform {
namespace cloudfiles {

namespace {

constexpr const char* kEntryAttribute = "user.parvel.cf";

// How long after the record's own write a change still counts as that write.
constexpr int64_t kStampWindowNs = 2000000;

// Reads an attribute of any size; false when it is absent or unreadable.
template <typename Reader>
bool readAttribute(Reader reader, std::string& value) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    ssize_t size = reader(nullptr, 0);
    if (size < 0) return false;
    value.assign(static_cast<size_t>(size), '\0');
    ssize_t got = reader(value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

void stampFrom(const struct stat& st, OVCfEntryRecord& entry) {
  entry.stampSize = static_cast<uint64_t>(st.st_size);
  entry.stampModifiedNs = toNs(st.st_mtim);
}

}  // namespace

bool OVCfEntryAttribute::readText(const std::string& path, const char* name, std::string& value) {
  const std::string real = OVCfRootPaths::real(path);
  return readAttribute(
      [&real, name](char* buffer, size_t size) {
        return ::lgetxattr(real.c_str(), name, buffer, size);
      },
      value);
}

bool OVCfEntryAttribute::readText(int fd, const char* name, std::string& value) {
  return readAttribute(
      [fd, name](char* buffer, size_t size) { return ::fgetxattr(fd, name, buffer, size); }, value);
}

bool OVCfEntryAttribute::read(int fd, OVCfEntryRecord& entry) {
  std::string text;
  return readText(fd, kEntryAttribute, text) && OVCfEntryRecord::decode(text, entry);
}

bool OVCfEntryAttribute::read(const std::string& path, OVCfEntryRecord& entry) {
  std::string text;
  return readText(path, kEntryAttribute, text) && OVCfEntryRecord::decode(text, entry);
}

bool OVCfEntryAttribute::write(int fd, const OVCfEntryRecord& entry) {
  std::string text = OVCfEntryRecord::encode(entry);
  return ::fsetxattr(fd, kEntryAttribute, text.data(), text.size(), 0) == 0;
}

bool OVCfEntryAttribute::writeStamped(int fd, OVCfEntryRecord& entry) {
  struct stat st {};
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (::fstat(fd, &st) != 0) return false;
    stampFrom(st, entry);
    entry.stampChangeNs = realtimeNs() + kStampWindowNs;
    if (!write(fd, entry) || ::fstat(fd, &st) != 0) return false;
    if (stampMatches(st, entry)) return true;
  }
  OV_LOG(OV_LOG_INFO, "The placeholder stamp did not settle; the file reads as changed\n");
  return true;
}

bool OVCfEntryAttribute::stampMatches(const struct stat& st, const OVCfEntryRecord& entry) {
  return entry.stampSize == static_cast<uint64_t>(st.st_size) &&
         entry.stampModifiedNs == toNs(st.st_mtim) && toNs(st.st_ctim) <= entry.stampChangeNs;
}

bool OVCfEntryAttribute::stillEmpty(int fd, const struct stat& st, const OVCfEntryRecord& entry) {
  if (entry.stampSize != static_cast<uint64_t>(st.st_size) ||
      entry.stampModifiedNs != toNs(st.st_mtim)) {
    return false;
  }
  errno = 0;
  return ::lseek(fd, 0, SEEK_DATA) < 0 && errno == ENXIO;
}

bool OVCfEntryAttribute::inSync(const struct stat& st, const OVCfEntryRecord& entry) {
  if ((entry.state & OVCfEntryRecord::kStateInSync) == 0) return false;
  return S_ISDIR(st.st_mode) || stampMatches(st, entry);
}

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
