#pragma once

// One fault run: a sync folder, a settings folder holding the state database, and the
// synchronising process (see PVFaultChild.h) started, killed and restarted against the
// project's test server. After the faults the run waits until the server's tree, the
// local tree and the state database agree byte for byte, and counts the bytes of the
// versions the scenario declared precious that exist nowhere any more.
//
// Not thread-safe: one test thread drives a run.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/tests/support/OVTempDir.h"
#include "webdav/tests/support/PVTestServer.h"

namespace pvtest {
namespace faults {

// A file as one side holds it.
struct FaultFile {
  std::string sha256;
  int64_t size = 0;
  std::string etag;  // the server's, without quotes; empty on the local side
  bool operator==(const FaultFile& other) const {
    return sha256 == other.sha256 && size == other.size;
  }
};

// A tree by display path ("Docs/a.txt"; a folder ends with "/", its entry empty).
using FaultTree = std::map<std::string, FaultFile>;

std::string sha256Of(const std::string& bytes);
// `size` bytes from a generator seeded with `seed`.
std::string randomBytes(size_t size, unsigned seed);

// Whether a stuck FUSE connection can be ended: the fuse control file system is mounted
// on /sys/fs/fuse/connections, or could be mounted there now (it needs root; a machine
// fresh from boot often has the folder but nothing mounted on it).
bool fuseControlAvailable();
// Whether `path` is the mount point of a FUSE file system now.
bool fuseMounted(const std::string& path);
// Why the machine cannot mount, or "" when it can.
std::string cannotMount();

class FaultRun {
 public:
  // A fresh account tree for alice on `server` (reset), settings for the whole account.
  FaultRun(pv::test::PVTestServer& server, std::string scenario);
  ~FaultRun();
  FaultRun(const FaultRun&) = delete;
  FaultRun& operator=(const FaultRun&) = delete;

  // Seeds files under alice's home (display path -> content), as another client's
  // changes: each content is precious, and a version it replaces there no longer is.
  void seedServer(const std::map<std::string, std::string>& files);
  // Writes a local file (making its folders), as the user does: its content is
  // precious, and the version it replaces there no longer is.
  void writeLocal(const std::string& relative, const std::string& content);
  // Removes a node of alice's home and everything below it (display path, a folder
  // with a trailing "/"), as another client's deletion: what it held is no longer
  // precious.
  void removeOnServer(const std::string& display);
  std::string readLocal(const std::string& relative) const;
  bool localExists(const std::string& relative) const;
  // The native path of the sync folder.
  std::string syncRoot() const;
  // The native path of the settings folder, which holds the state database.
  std::string settingsFolder() const;
  // The native path of `relative` in the run's own folder, outside the sync folder's
  // parent (for images and other scratch files).
  std::string scratch(const std::string& relative) const { return _dir.nativeOf(relative); }
  // The user's data folder of the synchronising processes ($XDG_DATA_HOME), where the
  // user's trash lies.
  std::string dataHome() const { return _dir.nativeOf("data"); }
  // The server path of alice's home, "/webdav/alice".
  static std::string home() { return "/webdav/alice"; }
  pv::test::PVTestServer& server() { return _server; }

  // A version that must exist somewhere (a local file or the server) at the end, and the
  // release of one such claim.
  void keep(const std::string& content);
  void release(const std::string& sha256);

  // New server files come as placeholders that hydrate when opened (rewrites the
  // settings; before `start`). Off by default: every file is downloaded whole.
  void setOnDemand(bool onDemand);
  // The sync mode the settings name (rewrites the settings; before `start`): 0 own
  // folders only (the program's default), 1 the whole account (the runs' default), 2 the
  // folders chosen.
  void setSyncMode(int mode);
  // A transfer moving less than 1 KiB a second for `seconds` is given up in the
  // processes started from now on (the product's 60 s by default).
  void setStallSeconds(int seconds) { _stallSeconds = seconds; }
  // The processes started from now on hold their local processor just before it makes
  // their `nth` placeholder (from 1), saying "held before placeholder N" on their log,
  // until they are killed; 0 (the default) holds nothing.
  void setHoldPlaceholder(int nth) { _holdPlaceholder = nth; }
  // The processes started from now on cannot mount the sync folder (as where FUSE cannot
  // be used); off by default.
  void setMountless(bool mountless) { _mountless = mountless; }
  // Writes the settings file again (after the settings folder was mounted over, say).
  void rewriteSettings() { writeSettings(); }

  // Starts the synchronising process; it signs in and synchronises on its own. Returns
  // once the sync folder answers (after a kill, once the new process cleared the mount
  // the killed one left; at most 60 s).
  void start();
  // SIGKILL, then reaps it. A process that does not end within a deadline (a thread of
  // it waits on the mount it served itself) has its mount's connection aborted so that
  // it ends, and the test fails with what its threads were waiting in.
  void kill9();
  // The requests the synchronising processes sent to their own mount, as far as `rows`
  // saw them (each is a thread a kill could leave waiting for good), with the log lines
  // that name the first of each process; empty when there were none.
  std::string ownMountRequests() const;
  // Closes its input and waits for a clean exit; false (after a SIGKILL) when it does
  // not end within the deadline or ends with another status.
  bool stop();
  bool running() const { return _pid > 0; }
  // The synchronising process's id; -1 when it does not run.
  pid_t pid() const { return _pid; }
  // Counts a fault injected into the run; the seconds to converge count from the last.
  void countFault(int count = 1);
  int faults() const { return _faults; }

  // Adds `fault` (see tests/server/core.py), runs `then` if given, and waits until a
  // request met the fault, the deadline passed (false) or the trees converged first
  // (false).
  bool injectAndWait(const nlohmann::json& fault, std::chrono::seconds deadline,
                     const std::function<void()>& then = {});

  // Leaves display paths beginning with `prefix` out of both trees: entries a scenario
  // makes unsyncable on purpose.
  void exclude(const std::string& prefix) { _excluded.insert(prefix); }
  // The synchronising process's peak resident memory in KiB; 0 when it does not run.
  int64_t peakKiB() const;

  FaultTree serverTree();
  // The same with nothing left out (`exclude` ignored).
  FaultTree wholeServerTree();
  FaultTree localTree() const;
  // Makes a thread of the running process open `relative` through the mount that
  // process serves, which the runtime itself never does (see PVFaultChild.h).
  void openThroughOwnMount(const std::string& relative);
  // The FUSE device the running process mounts with from now on; empty: the default.
  void setFuseDevice(const std::string& device);
  // Starts the runtime as the user's "resume" does; whether it went through.
  bool resume();
  // The runtime's state (pv::PVRuntimeInstance::PVRuntimeState).
  int runtimeState();
  // Makes `relative` online-only again through the running process, as the user's verb
  // does (see PVFaultChild.h), so that the next open hydrates it anew; tries again while
  // the mount still holds a reader's descriptor. False when it never could.
  bool makeOnlineOnly(const std::string& relative);
  // The file rows of the running process (display path -> row JSON).
  std::map<std::string, nlohmann::json> rows();

  // The trees and the rows agree; `why` says where they do not.
  bool converged(std::string& why);
  // Polls `converged` until it holds or the deadline passes; the seconds from the last
  // fault (or from the call, when later) go into the scenario line.
  bool waitConverged(std::chrono::seconds deadline, std::string& why);
  // Stops the process and checks the database file: "ok" or what SQLite reports.
  std::string integrityCheck() const;
  // Bytes of precious versions found in neither tree.
  int64_t bytesLost();
  // The " (Local Copy)" files whose bytes equal those of the file they were copied
  // beside: a collision made of one version.
  std::vector<std::string> identicalCopies() const;
  // Names of files anywhere under the run's folders that lie outside the sync folder and
  // the settings folder, made by the run (a path escape).
  std::set<std::string> strayFiles() const;

  // "scenario | faults N | bytes lost B | converged in S s", printed and returned.
  std::string line(int64_t lost);
  // The synchronising process's log so far.
  std::string childLog() const;
  // What the run saw, for a failure message.
  std::string describe(const std::string& why);

  const std::string& scenario() const { return _scenario; }

 private:
  void writeSettings();
  std::string ask(const std::string& request);
  // Reaps `pid` after a SIGKILL (see kill9).
  void reapKilled(pid_t pid);

  pv::test::PVTestServer& _server;
  std::string _scenario;
  ov::test::TempDir _dir;  // sync/, settings/, keys/, child.log
  pid_t _pid = -1;
  int _toChild = -1;
  int _fromChild = -1;
  std::string _pending;  // bytes read from the child past the last line
  int _faults = 0;
  bool _onDemand = false;
  int _syncMode = 1;
  int _stallSeconds = 0;  // 0: the product's
  int _holdPlaceholder = 0;
  bool _mountless = false;
  double _seconds = -1;
  std::chrono::steady_clock::time_point _lastFault{};
  std::set<std::string> _excluded;
  int64_t _ownRequests = 0;     // of the processes killed or stopped before this one
  int64_t _ownRequestsNow = 0;  // of the running one
  // sha256 -> size and how many files were given that version
  std::map<std::string, std::pair<int64_t, int>> _precious;
};

// How many rounds the scenarios repeat (--soak N); 1 in CI.
int soakRounds();
void setSoakRounds(int rounds);

}  // namespace faults
}  // namespace pvtest
