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
#include <vector>

#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/crypto/OVAesGcm.h"
#include "runtime/platform/OVSecretKeyring.h"
#include "runtime/utils/OVString.h"

namespace ov {
namespace platform {

namespace {

using Key = std::array<uint8_t, crypto::OVAesGcm::KEY_SIZE>;

// The first byte of a protected blob names its layout, so the format can change.
constexpr char kFormatVersion = 1;

std::mutex g_mutex;
std::string g_keyFile;
OVDataProtection::KeyringUse g_keyringUse = OVDataProtection::KeyringUse::DefaultKeyFileOnly;

constexpr const char* kKeyringLabel = "Parvel Foldwise password key";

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

// How the key of the key file in use was resolved: the keyring's key when it holds one,
// and whether the key file is read as well (it is read at each use, as before there was
// a keyring, so a damaged or replaced file shows at once). The keyring's key comes
// first: it protects; every key is tried to unprotect.
struct KeyCache {
  std::string path;
  bool resolved = false;
  bool hasKeyringKey = false;
  Key keyringKey{};
  bool useFile = true;
  void clear() {
    OPENSSL_cleanse(keyringKey.data(), keyringKey.size());
    path.clear();
    resolved = hasKeyringKey = false;
    useFile = true;
  }
};
KeyCache g_cache;

bool keyFromText(const std::string& text, Key& key) {
  std::string bytes = OVString::base64decode(text);
  bool ok = bytes.size() == key.size();
  if (ok) std::copy(bytes.begin(), bytes.end(), key.begin());
  OPENSSL_cleanse(&bytes[0], bytes.size());
  return ok;
}

std::string keyToText(const Key& key) {
  return OVString::base64encode(std::string(key.begin(), key.end()));
}

bool keyringWanted() {
  switch (g_keyringUse) {
    case OVDataProtection::KeyringUse::Always:
      return true;
    case OVDataProtection::KeyringUse::Never:
      return false;
    case OVDataProtection::KeyringUse::DefaultKeyFileOnly:
      return g_keyFile.empty();
  }
  return false;
}

void keyFileKey(const std::string& path, std::vector<Key>& keys) {
  KeyGuard file;
  if (!readKey(path, file.key)) {
    createKey(path);
    if (!readKey(path, file.key)) fail("Cannot read the key file " + path, ENOENT);
  }
  keys.push_back(file.key);
}

// With a keyring that answers, the key lives there and a key file is moved into it;
// without one, the key file holds it. Called under g_mutex.
void resolve(const std::string& path, KeyCache& cache) {
  cache.clear();
  cache.path = path;
  if (keyringWanted()) {
    std::string text;
    OVSecretKeyring::Answer answer = OVSecretKeyring::lookup(path, text);
    KeyGuard stored;
    bool found = answer == OVSecretKeyring::Answer::Found && keyFromText(text, stored.key);
    OPENSSL_cleanse(&text[0], text.size());
    if (found) {
      cache.hasKeyringKey = true;
      cache.keyringKey = stored.key;
      cache.useFile = false;
      KeyGuard file;
      if (readKey(path, file.key)) {
        if (file.key == stored.key) {
          ::unlink(path.c_str());
        } else {
          // Both hold a key: data may be sealed under either, so neither is dropped.
          OV_LOG_ERROR_LINE("Keyring: the key file {0} differs from the keyring's key; both kept\n",
                            path);
          cache.useFile = true;
        }
      }
    } else if (answer == OVSecretKeyring::Answer::Missing) {
      KeyGuard file;
      if (readKey(path, file.key)) {
        // Moves in only once the keyring gives the same key back.
        std::string check;
        KeyGuard back;
        if (OVSecretKeyring::store(path, kKeyringLabel, keyToText(file.key)) &&
            OVSecretKeyring::lookup(path, check) == OVSecretKeyring::Answer::Found &&
            keyFromText(check, back.key) && back.key == file.key) {
          ::unlink(path.c_str());
          cache.hasKeyringKey = true;
          cache.keyringKey = file.key;
          cache.useFile = false;
          OV_LOG_INFO_LINE("Keyring: the key file {0} moved into the keyring\n", path);
        }
        OPENSSL_cleanse(&check[0], check.size());
      } else {
        KeyGuard fresh;
        if (RAND_bytes(fresh.key.data(), static_cast<int>(fresh.key.size())) != 1) {
          fail("Cannot draw a random key", EIO);
        }
        if (OVSecretKeyring::store(path, kKeyringLabel, keyToText(fresh.key))) {
          cache.hasKeyringKey = true;
          cache.keyringKey = fresh.key;
          cache.useFile = false;
        }
      }
    }
  }
  cache.resolved = true;
}

std::vector<Key> loadKeys() {
  std::lock_guard<std::mutex> lock(g_mutex);
  const std::string path = g_keyFile.empty() ? OVDataProtection::defaultKeyFile() : g_keyFile;
  if (!g_cache.resolved || g_cache.path != path) resolve(path, g_cache);
  std::vector<Key> keys;
  if (g_cache.hasKeyringKey) keys.push_back(g_cache.keyringKey);
  if (g_cache.useFile) keyFileKey(path, keys);
  return keys;
}

void wipe(std::vector<Key>& keys) {
  for (Key& k : keys) OPENSSL_cleanse(k.data(), k.size());
}

}  // namespace

std::string OVDataProtection::protect(const std::string& data, const std::string& entropy) {
  std::vector<Key> keys = loadKeys();
  std::string sealed;
  bool ok = crypto::OVAesGcm::seal(keys.front().data(), data, entropy, sealed);
  wipe(keys);
  if (!ok) fail("Cannot protect data", EIO);
  return std::string(1, kFormatVersion) + sealed;
}

std::string OVDataProtection::unprotect(const std::string& blob, const std::string& entropy) {
  if (blob.empty() || blob[0] != kFormatVersion) fail("Cannot unprotect data", EBADMSG);
  std::vector<Key> keys = loadKeys();
  std::string plain;
  bool ok = false;
  for (const Key& key : keys) {
    if ((ok = crypto::OVAesGcm::open(key.data(), blob.substr(1), entropy, plain))) break;
  }
  wipe(keys);
  if (!ok) fail("Cannot unprotect data", EBADMSG);
  return plain;
}

std::string OVDataProtection::keyFile() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_keyFile.empty() ? defaultKeyFile() : g_keyFile;
}

void OVDataProtection::setKeyFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_keyFile = path;
  g_cache.clear();
}

void OVDataProtection::setKeyringUse(KeyringUse use) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_keyringUse = use;
  g_cache.clear();
}

void OVDataProtection::forgetKey() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_cache.clear();
}

void OVDataProtection::prepare() {
  try {
    std::vector<Key> keys = loadKeys();
    wipe(keys);
  } catch (const std::exception& e) {
    OV_LOG_ERROR_LINE("Cannot prepare the protection key: {0}\n", e.what());
  }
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
