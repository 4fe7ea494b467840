#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ov {
namespace platform {

// Adds inotify watches from a small helper process, for folders that lie under a sync
// root this process mounts over.
//
// A thread of the process that serves a FUSE mount must never send that mount a request
// itself: when the process is killed while such a request is under way, the kernel keeps
// the thread waiting for an answer from serving threads that are gone, that thread keeps
// the FUSE device open, so the connection never ends, the process never ends and the
// folder hangs for every program. A watch on a folder of the mount cannot be added
// without a lookup (and an attribute read) through the mount, so the helper adds it: it
// holds a copy of the inotify descriptor and no other descriptor, the watches it adds
// belong to the caller's instance, and when the caller dies its mount's connection ends
// and the helper's request fails instead of waiting. The helper ends when the caller
// stops it or dies. Everything else (listings, attributes) reaches the real files.
//
// Not thread-safe: one thread (the watcher's) uses an instance.
class OVInotifyWatchHelper {
 public:
  OVInotifyWatchHelper() = default;
  OVInotifyWatchHelper(const OVInotifyWatchHelper&) = delete;
  OVInotifyWatchHelper& operator=(const OVInotifyWatchHelper&) = delete;
  ~OVInotifyWatchHelper() { stop(); }

  // Starts a helper for the inotify instance open as `inotifyFd` (the caller keeps it
  // open while the helper runs), ending one that runs. False, with errno set, when no
  // process can be started.
  bool start(int inotifyFd);
  bool running() const { return _pid > 0; }

  // inotify_add_watch(inotifyFd, path, mask), made by the helper: the watch descriptor,
  // or -1 with the call's errno (EIO when the helper is gone; it is started again at the
  // next call).
  int addWatch(const std::string& path, uint32_t mask);

  // Ends the helper and reaps it. Nothing when none runs.
  void stop();

  // The helper's process id while it runs, else -1.
  pid_t pid() const { return _pid; }

 private:
  pid_t _pid = -1;
  int _socket = -1;
  int _inotifyFd = -1;
  std::vector<char> _buffer;  // the helper's request buffer, made before it is forked
};

}  // namespace platform
}  // namespace ov
