#pragma once

#include <string>

namespace ov {
namespace fs {

// Receives the changes a directory watcher sees, on the watcher's own thread. Paths
// are full UTF-8 texts in the Windows form ("\" separators, a directory named without
// a trailing separator). An implementation may throw an OVException, which goes to
// the watcher's exception handler; it throws nothing else.
//
// No virtual destructor: listeners are held by std::shared_ptr, which destroys them by
// their own type.
class OVDirectoryWatcherListener {
 public:
  // The watch cannot go on (the watched folder went away); the watcher thread ends.
  // Also raised, with the watcher going on, when the system's limit of watched folders
  // is reached and part of the tree is unwatched.
  virtual void onError() = 0;
  // An entry appeared: a file (isFile true), or a folder created, moved in or renamed.
  virtual void onCreated(const std::string& path, bool isFile) = 0;
  // An entry disappeared and its path no longer exists.
  virtual void onRemoved(const std::string& path) = 0;
  // A file's content was written.
  virtual void onModified(const std::string& path) = 0;
  // A file got a new name inside the tree; also raised for every added file, with an
  // empty old path.
  virtual void onRenamed(const std::string& oldPath, const std::string& newPath, bool isFile) = 0;
  // Never raised by the watcher; part of the interface for listeners.
  virtual void onMoved(const std::string& oldPath, const std::string& newPath, bool isFile) = 0;

 protected:
  ~OVDirectoryWatcherListener() = default;
};

}  // namespace fs
}  // namespace ov
