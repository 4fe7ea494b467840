#include "runtime/platform/cloudfiles/OVCfEntryAttribute.h"
#include "runtime/platform/fs/OVNativePath.h"
#include "runtime/platform/fs/OVShownPath.h"

#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "runtime/base/OVLog.h"
#include "runtime/platform/cloudfiles/OVCfFd.h"
#include "runtime/platform/cloudfiles/OVCfRegistry.h"
#include "runtime/platform/cloudfiles/OVCfRootPaths.h"
#include "runtime/platform/cloudfiles/OVCfTime.h"
#include "runtime/platform/fs/OVNativeFile.h"

namespace ov {
namespace platform {
namespace cloudfiles {

namespace {

namespace nfs = ov::platform::fs;

constexpr const char* kEntryAttribute = "user.parvel.cf";
// The bits a file keeps: the stored ones, and a directory's read-only bit.
constexpr uint32_t kKeptBits = nfs::kStoredAttributes | nfs::kAttributeReadOnly;
// Longer than any record (4 + 255 + 28 bytes).
constexpr size_t kRecordCeiling = 512;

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

// The separate attribute's decimal text as bits; false when it is no number.
bool parseBits(const std::string& text, uint32_t& bits) {
  bits = 0;
  if (text.empty()) return true;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0') return false;
  bits = static_cast<uint32_t>(value) & kKeptBits;
  return true;
}

// Absent attributes, and file systems that keep none, read as no bits.
bool absentAttribute() { return errno == ENODATA || errno == ENOTSUP || errno == EPERM; }

// Fills the bits of `entry`, read from a record older than version 3, from the separate
// attribute, which `reader` reads.
template <typename Reader>
void takeSeparateBits(Reader reader, OVCfEntryRecord& entry) {
  std::string text;
  if (!readAttribute(reader, text)) return;
  entry.separateAttributes = true;
  if (!parseBits(text, entry.attributes)) entry.attributes = 0;
}

// Writes the record `entry` through `set`; when its bits were read from the separate
// attribute, takes that in. The record holds the bits before the separate attribute
// goes, so a write cut off anywhere leaves them readable. The record is set once more
// after the removal: the file system keeps an attribute where it was first set (in a
// block of its own when the separate attribute took the room in the inode) until a
// later set with another value moves it into the inode, which the first set's
// kAttributeRewriting bit makes sure of. A removal that fails only leaves a copy of
// the bits nobody reads.
template <typename Set, typename Remove>
bool writeRecord(Set set, Remove remove, const OVCfEntryRecord& entry) {
  if (!entry.separateAttributes) return set(OVCfEntryRecord::encode(entry)) == 0;
  OVCfEntryRecord first = entry;
  first.attributes |= OVCfEntryRecord::kAttributeRewriting;
  if (set(OVCfEntryRecord::encode(first)) != 0) return false;
  if (remove() != 0 && errno != ENODATA) {
    OV_LOG(OV_LOG_INFO, "Cannot remove the separate attribute bits of a placeholder: {0}\n", errno);
  }
  return set(OVCfEntryRecord::encode(entry)) == 0;
}

// Rewrites a placeholder whose record is older than version 3 in the new form, once no
// fetch of this process holds it. A fetch writes the record itself (in the new form);
// one cut off with its process left kStateFetching, which decides what happens to the
// file at its next open and so is left for that.
void migrate(const std::string& path) {
  OVCfRegistry& reg = OVCfRegistry::instance();
  // A fetch starting meanwhile registers its file under this mutex first. A caller
  // that holds it already is never kept waiting: the next read migrates then.
  std::unique_lock<std::mutex> lock(reg.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) return;
  const int flags =
      O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0);
  OVCfFd fd(::open(path.c_str(), flags));
  OVCfEntryRecord entry;
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || reg.byFile.count({st.st_dev, st.st_ino}) != 0 ||
      !OVCfEntryAttribute::read(fd.get(), entry) || entry.version >= OVCfEntryRecord::kVersion ||
      !entry.separateAttributes || (entry.state & OVCfEntryRecord::kStateFetching) != 0) {
    return;
  }
  // The new form is the layer's own change: an unchanged file stays unchanged.
  const bool written = OVCfEntryAttribute::stampMatches(st, entry)
                           ? OVCfEntryAttribute::writeStamped(fd.get(), entry)
                           : OVCfEntryAttribute::write(fd.get(), entry);
  if (!written)
    OV_LOG(OV_LOG_INFO, "Cannot rewrite the placeholder record of {0}\n",
           ov::platform::fs::shownPath(path));
}

void stampFrom(const struct stat& st, OVCfEntryRecord& entry) {
  // An empty placeholder keeps the size it has to programs: its real file holds nothing.
  if (!OVCfEntryAttribute::heldEmpty(entry)) entry.stampSize = static_cast<uint64_t>(st.st_size);
  entry.stampModifiedNs = toNs(st.st_mtim);
}

// Whether the real size `st` shows is the one `entry` stamped. A placeholder holding no
// content is empty on the disk; one made before it was kept so has the full size with
// no data in it, which reads the same through the mount.
bool sizeMatches(const struct stat& st, const OVCfEntryRecord& entry) {
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  return size == entry.stampSize || (OVCfEntryAttribute::heldEmpty(entry) && size == 0);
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
  if (!readText(fd, kEntryAttribute, text) || !OVCfEntryRecord::decode(text, entry)) return false;
  if (entry.version < OVCfEntryRecord::kVersion) adoptAttributes(fd, entry);
  return true;
}

bool OVCfEntryAttribute::read(const std::string& path, OVCfEntryRecord& entry) {
  const std::string real = OVCfRootPaths::real(path);
  std::string text;
  if (!readText(real, kEntryAttribute, text) || !OVCfEntryRecord::decode(text, entry)) {
    return false;
  }
  if (entry.version < OVCfEntryRecord::kVersion) {
    takeSeparateBits(
        [&real](char* buffer, size_t size) {
          return ::lgetxattr(real.c_str(), nfs::kAttributeName, buffer, size);
        },
        entry);
  }
  return true;
}

bool OVCfEntryAttribute::write(int fd, const OVCfEntryRecord& entry) {
  return writeRecord(
      [fd](const std::string& text) {
        return ::fsetxattr(fd, kEntryAttribute, text.data(), text.size(), 0);
      },
      [fd]() { return ::fremovexattr(fd, nfs::kAttributeName); }, entry);
}

void OVCfEntryAttribute::adoptAttributes(int fd, OVCfEntryRecord& entry) {
  takeSeparateBits([fd](char* buffer,
                        size_t size) { return ::fgetxattr(fd, nfs::kAttributeName, buffer, size); },
                   entry);
}

namespace {

// getxattr(2) of an entry looked up from an open directory (getxattrat, Linux 6.13 on:
// its number is the same on every architecture, and the C library does not name it
// yet). Where the kernel lacks it, or a filter refuses it, every later read goes by
// the path.
constexpr long kGetXattrAtCall = 464;
struct XattrArgs {
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};
std::atomic<bool> g_noGetXattrAt{false};
// listxattr(2) of an entry looked up from an open directory (listxattrat, with
// getxattrat).
constexpr long kListXattrAtCall = 465;
std::atomic<bool> g_noListXattrAt{false};

// Whether the entry `name` in `directoryFd` has neither of our attributes, from one
// listing of its attribute names; false also when the names cannot be listed so (a
// kernel without the call, a list too long for the buffer, any other failure).
bool hasNoneOfOurs(int directoryFd, const std::string& name) {
  if (g_noListXattrAt.load(std::memory_order_relaxed)) return false;
  char names[1024];
  const long length = ::syscall(kListXattrAtCall, directoryFd, name.c_str(), AT_SYMLINK_NOFOLLOW,
                                names, sizeof names);
  if (length < 0) {
    if (errno == ENOSYS || errno == EPERM) g_noListXattrAt.store(true, std::memory_order_relaxed);
    return false;
  }
  // NUL-terminated names, one after another.
  for (long at = 0; at < length;) {
    const char* attribute = names + at;
    const size_t size = ::strnlen(attribute, static_cast<size_t>(length - at));
    if (std::strcmp(attribute, kEntryAttribute) == 0 ||
        std::strcmp(attribute, nfs::kAttributeName) == 0) {
      return false;
    }
    at += static_cast<long>(size) + 1;
  }
  return true;
}

// Leaves `record`, when given, empty with version 0: no record of the current version
// was read.
void clearRecord(OVCfEntryRecord* record) {
  if (record == nullptr) return;
  *record = OVCfEntryRecord();
  record->version = 0;
}

// The stored bits through `get(name, buffer, size)`, a getxattr of the entry that
// `path` names (which a record older than version 3 is migrated by); the record, when
// it is one of the current version, into `record`.
template <typename Get>
bool readBits(Get get, const std::string& path, uint32_t& bits, OVCfEntryRecord* record) {
  bits = 0;
  // One call for the record, the attribute a placeholder keeps alone.
  char buffer[kRecordCeiling];
  const ssize_t length = get(kEntryAttribute, buffer, sizeof buffer);
  OVCfEntryRecord entry;
  const bool decoded = length >= 0 && OVCfEntryRecord::decode(
                                          std::string(buffer, static_cast<size_t>(length)), entry);
  if (decoded && entry.version >= OVCfEntryRecord::kVersion) {
    bits = entry.attributes & kKeptBits;
    if (record != nullptr) *record = entry;
    return true;
  }
  if (length < 0 && !absentAttribute() && errno != ERANGE) return false;
  std::string text;
  const bool separate = readAttribute(
      [&get](char* value, size_t size) { return get(nfs::kAttributeName, value, size); }, text);
  if (!separate) return absentAttribute();
  if (!parseBits(text, bits)) return false;
  if (decoded) migrate(path);
  return true;
}

}  // namespace

bool OVCfEntryAttribute::readAttributes(const std::string& path, uint32_t& bits) {
  return readBits([&path](const char* name, void* value,
                          size_t size) { return ::lgetxattr(path.c_str(), name, value, size); },
                  path, bits, nullptr);
}

bool OVCfEntryAttribute::readAttributesAt(int directoryFd, const std::string& name,
                                          const std::string& path, uint32_t& bits,
                                          OVCfEntryRecord* record, FolderReading* reading) {
  // One listing of the names answers for both attributes of an entry that has neither,
  // where reading them takes a call each.
  if (reading != nullptr && reading->lastHadNone && hasNoneOfOurs(directoryFd, name)) {
    clearRecord(record);
    bits = 0;
    return true;
  }
  const bool read = readAttributesAt(directoryFd, name, path, bits, record);
  if (reading != nullptr) {
    reading->lastHadNone = read && bits == 0 && (record == nullptr || record->version == 0);
  }
  return read;
}

bool OVCfEntryAttribute::readAttributesAt(int directoryFd, const std::string& name,
                                          const std::string& path, uint32_t& bits,
                                          OVCfEntryRecord* record) {
  clearRecord(record);
  if (!g_noGetXattrAt.load(std::memory_order_relaxed)) {
    bool missing = false;
    const bool read = readBits(
        [directoryFd, &name, &missing](const char* attribute, void* value, size_t size) {
          XattrArgs args{reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size), 0};
          const long got = ::syscall(kGetXattrAtCall, directoryFd, name.c_str(),
                                     AT_SYMLINK_NOFOLLOW, attribute, &args, sizeof args);
          // An attribute read refuses EPERM only from a filter of system calls.
          if (got < 0 && (errno == ENOSYS || errno == EPERM)) missing = true;
          return static_cast<ssize_t>(got);
        },
        path, bits, record);
    if (!missing) return read;
    g_noGetXattrAt.store(true, std::memory_order_relaxed);
    clearRecord(record);
  }
  return readBits(
      [&path](const char* attribute, void* value, size_t size) {
        return ::lgetxattr(path.c_str(), attribute, value, size);
      },
      path, bits, record);
}

bool OVCfEntryAttribute::writeAttributes(const std::string& path, uint32_t bits) {
  bits &= kKeptBits;
  OVCfEntryRecord entry;
  std::string text;
  if (readText(path, kEntryAttribute, text) && OVCfEntryRecord::decode(text, entry)) {
    entry.attributes = bits;
    // A record older than version 3 has its bits there; one of version 3 may still have
    // a copy that a write cut off before its removal left.
    entry.separateAttributes = entry.version < OVCfEntryRecord::kVersion ||
                               ::lgetxattr(path.c_str(), nfs::kAttributeName, nullptr, 0) >= 0;
    return writeRecord(
        [&path](const std::string& value) {
          return ::lsetxattr(path.c_str(), kEntryAttribute, value.data(), value.size(), 0);
        },
        [&path]() { return ::lremovexattr(path.c_str(), nfs::kAttributeName); }, entry);
  }
  if (bits == 0) {
    if (::lremovexattr(path.c_str(), nfs::kAttributeName) == 0) return true;
    return errno == ENODATA || errno == ENOTSUP;
  }
  const std::string value = std::to_string(bits);
  return ::lsetxattr(path.c_str(), nfs::kAttributeName, value.data(), value.size(), 0) == 0;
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

bool OVCfEntryAttribute::writeStampedAsSeen(int fd, OVCfEntryRecord& entry,
                                            const struct stat& seen) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino ||
      st.st_size != seen.st_size || toNs(st.st_mtim) != toNs(seen.st_mtim) ||
      toNs(st.st_ctim) != toNs(seen.st_ctim)) {
    return false;
  }
  stampFrom(seen, entry);
  entry.stampChangeNs = realtimeNs() + kStampWindowNs;
  if (!write(fd, entry) || ::fstat(fd, &st) != 0) return false;
  return stampMatches(st, entry);
}

bool OVCfEntryAttribute::heldEmpty(const OVCfEntryRecord& entry) {
  return (entry.state & OVCfEntryRecord::kStatePartial) != 0;
}

bool OVCfEntryAttribute::stampMatches(const struct stat& st, const OVCfEntryRecord& entry) {
  return sizeMatches(st, entry) && entry.stampModifiedNs == toNs(st.st_mtim) &&
         toNs(st.st_ctim) <= entry.stampChangeNs;
}

bool OVCfEntryAttribute::stillEmpty(int fd, const struct stat& st, const OVCfEntryRecord& entry) {
  if (!sizeMatches(st, entry) || entry.stampModifiedNs != toNs(st.st_mtim)) return false;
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
