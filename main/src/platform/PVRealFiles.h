#pragma once

#include <QString>

namespace pv {
namespace platform {

// Paths for looking at files of the sync folder beside the mount this process serves
// over it. A thread of the serving process must never send its own mount a request:
// killed while one is under way, the process could never end. The runtime's own file
// classes already reach the real files; these give Qt's file classes the same.
// Stateless; any thread.
class PVRealFiles {
 public:
  PVRealFiles() = delete;

  // `path` (absolute) in the form that reaches the real file when it lies in a folder
  // this process mounts over; unchanged otherwise. Only for reading and for tests of
  // existence and type: a change made there is not seen by the folder's watcher.
  static QString real(const QString& path);

  // The absolute path of `path` (made absolute against the working folder) with every
  // symbolic link resolved and "." and ".." removed, as the user sees it, looking at
  // each entry through real(). Empty when an entry on the way is missing or the links
  // loop.
  static QString canonical(const QString& path);
};

}  // namespace platform
}  // namespace pv
