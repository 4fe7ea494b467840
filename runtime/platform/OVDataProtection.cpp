#include "runtime/platform/OVDataProtection.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "runtime/base/OVException.h"
#include "runtime/crypto/OVAesGcm.h"

namespace ov {
namespace platform {

namespace {

using Key = std::array<uint8_t, crypto::OVAesGcm::KEY_SIZE>;

// The first byte of a protected blob names its layout, so the format can change.
constexpr char kFormatVersion = 1;

std::mutex g_mutex;
std::string g_keyFile;

// Wipes the key when it goes out of scope.
struct KeyGuard {
  Key key{};
  ~KeyGuard() { OPENSSL_cleanse(key.data(), key.size()); }
};

[[noreturn]] void fail(const std::string& what, int error) {
  throw OVPlatformSpecificException(what, error);
}

void makeFolders(const std::string& file) {
  std::string::size_type at = 0;
  while ((at = file.find('/', at + 1)) != std::string::npos) {
    std::string folder = file.substr(0, at);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      fail("Cannot create the folder of the key file " + folder, errno);
    }
  }
}

bool readKey(const std::string& path, Key& key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    fail("Cannot open the key file " + path, errno);
  }
  struct stat info {};
  errno = 0;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    int error = errno ? errno : EPERM;
    ::close(fd);
    fail("The key file " + path + " is not a file of this user", error);
  }
  // Nobody else may read the key; tighten a file someone loosened.
  if ((info.st_mode & 077) != 0) ::fchmod(fd, 0600);
  size_t done = 0;
  while (done < key.size()) {
    ssize_t n = ::read(fd, key.data() + done, key.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  if (done != key.size() || info.st_size != static_cast<off_t>(key.size())) {
    fail("The key file " + path + " is damaged", EBADMSG);
  }
  return true;
}

// Writes a fresh key to a temporary file and links it into place, so a reader
// never sees half a key and two processes end up with the same one.
void createKey(const std::string& path) {
  KeyGuard fresh;
  if (RAND_bytes(fresh.key.data(), static_cast<int>(fresh.key.size())) != 1) {
    fail("Cannot draw a random key", EIO);
  }
  makeFolders(path);
  std::string temp = path + ".XXXXXX";
  int fd = ::mkstemp(&temp[0]);  // mode 0600
  if (fd < 0) fail("Cannot create the key file " + path, errno);
  ::fchmod(fd, 0600);
  bool written =
      ::write(fd, fresh.key.data(), fresh.key.size()) == static_cast<ssize_t>(fresh.key.size()) &&
      ::fsync(fd) == 0;
  int error = errno;
  written = (::close(fd) == 0) && written;
  if (!written) {
    ::unlink(temp.c_str());
    fail("Cannot write the key file " + path, error ? error : EIO);
  }
  if (::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    error = errno;
    ::unlink(temp.c_str());
    fail("Cannot create the key file " + path, error);
  }
  ::unlink(temp.c_str());
}

void loadKey(Key& key) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::string path = g_keyFile.empty() ? OVDataProtection::defaultKeyFile() : g_keyFile;
  if (readKey(path, key)) return;
  createKey(path);
  if (!readKey(path, key)) fail("Cannot read the key file " + path, ENOENT);
}

}  // namespace

std::string OVDataProtection::protect(const std::string& data, const std::string& entropy) {
  KeyGuard guard;
  loadKey(guard.key);
  std::string sealed;
  if (!crypto::OVAesGcm::seal(guard.key.data(), data, entropy, sealed)) {
    fail("Cannot protect data", EIO);
  }
  return std::string(1, kFormatVersion) + sealed;
}

std::string OVDataProtection::unprotect(const std::string& blob, const std::string& entropy) {
  if (blob.empty() || blob[0] != kFormatVersion) fail("Cannot unprotect data", EBADMSG);
  KeyGuard guard;
  loadKey(guard.key);
  std::string plain;
  if (!crypto::OVAesGcm::open(guard.key.data(), blob.substr(1), entropy, plain)) {
    fail("Cannot unprotect data", EBADMSG);
  }
  return plain;
}

std::string OVDataProtection::keyFile() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_keyFile.empty() ? defaultKeyFile() : g_keyFile;
}

void OVDataProtection::setKeyFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_keyFile = path;
}

std::string OVDataProtection::defaultKeyFile() {
  std::string base;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') {
    base = data;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.local/share";
  } else {
    base = "/tmp";
  }
  return base + "/Parvel/Foldwise/protect.key";
}

}  // namespace platform
}  // namespace ov
