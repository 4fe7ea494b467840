#pragma once

#include <string>

#include "runtime/platform/cloudfiles/OVCfFd.h"

namespace ov {
namespace platform {
namespace cloudfiles {

// The path rules of the placeholder layer: where its system calls go, how a path is
// resolved, which sync root holds it, and which names and paths may be handed on.
// Paths are native texts; a resolved path is absolute with links followed and no
// trailing slash. Stateless; safe on any thread; nothing throws.
class OVCfRootPaths {
 public:
  OVCfRootPaths() = delete;

  // The attribute that marks a directory as a registered sync root.
  static constexpr const char* kRootAttribute = "user.parvel.syncroot";

  // Where the system calls of this layer go for `path`: below a mounted sync root, the
  // real files under the mount.
  static std::string real(const std::string& path);

  // Resolves `path` (links followed) to the absolute path the user sees. The lookup
  // goes to the real files below a mounted sync root, never through the mount.
  static bool resolve(const std::string& path, std::string& resolved);

  // Opens the directory `path` names (links followed; read-only, close-on-exec) as
  // resolve() finds it, and resolves it from the open descriptor: the path is walked
  // once for both. Invalid when either fails.
  static OVCfFd openDirectory(const std::string& path, std::string& resolved);

  // Opens the directory `path` (links followed) when it is the registered sync root
  // `root` or lies below it; invalid otherwise. Below the root the walk starts from the
  // root's descriptor and the kernel keeps it from leaving the root, so neither path is
  // resolved to text; where the kernel cannot (an absolute link on the way, an older
  // kernel), both are opened and resolved and the resolved paths compared.
  static OVCfFd openDirectoryIn(const std::string& root, const std::string& path);

  // True when `path` is `root` or lies below it (both resolved).
  static bool isInside(const std::string& root, const std::string& path);

  // True when `directory` carries the record of a registered sync root.
  static bool hasRootRecord(const std::string& directory);
  // The same of the open directory `fd`.
  static bool hasRootRecord(int fd);

  // The registered sync root holding the resolved path `path`, or empty.
  static std::string findSyncRoot(const std::string& path);

  // False for an empty name, ".", "..", or one holding "/", "\" or NUL.
  static bool validName(const std::string& name);

  // True when every name of `path` below `root` can be carried in the runtime's path
  // texts, so that the Windows form of `path` names this file and no other.
  static bool portableBelow(const std::string& root, const std::string& path);

  // The root as the caller named it, without trailing separators; the resolved path
  // when that is not an absolute path.
  static std::string shownRoot(const std::string& given, const std::string& resolved);

  // The Windows form of a native absolute path, as callbacks report it.
  static std::u16string toWindowsText(const std::string& path);
};

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
