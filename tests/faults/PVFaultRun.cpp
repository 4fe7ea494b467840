/*
 * Runs one scenario by pairing the test server with a child copy of this binary that does the
 * synchronising. The constructor resets the server and writes the settings; `start` forks the
 * child, and from then on `ask` trades one request line for one answer line over two pipes.
 * `converged` compares three views, the server's tree, the local tree and the child's rows, and
 * `waitConverged` polls it. Alongside, `_precious` records the versions handed out by `seedServer`
 * and `writeLocal`, which `bytesLost` later looks for in both trees. The setters that shape
 * settings or environment take effect at the next `start`, and `stop` or `kill9` has to come
 * before another `start`.
 */
#include "PVFaultRun.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "modules/core/src/PVSettings.h"
#include "runtime/crypto/OVDigest.h"
#include "runtime/crypto/OVHash.h"
#include "runtime/fs/OVPath.h"
#include "runtime/platform/OVDataProtection.h"
#include "runtime/utils/OVString.h"

namespace pvtest {
namespace faults {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

int gSoakRounds = 1;

// What the local tree leaves out: the client's marker and cache folder, the folder's icon
// file (a system name the sync leaves out), and the folder of the share bob offers alice
// (the runs compare alice's home only).
bool outsideComparison(const std::string& relative) {
  if (relative == ".parvel" || relative == "desktop.ini" || relative == ".directory") return true;
  for (const char* prefix : {".parvel.cache", "bob"}) {
    const size_t size = std::char_traits<char>::length(prefix);
    // The prefix counts when it is the whole name or is followed by "/": "bob" and "bob/x.txt" are
    // left out, while "bobby.txt" stays in the comparison.
    if (relative.compare(0, size, prefix) == 0 &&
        (relative.size() == size || relative[size] == '/')) {
      return true;
    }
  }
  return false;
}

// Strips one pair of surrounding quotes, so the server's "abc" in quotes becomes plain abc, the
// form `converged` compares with the rows' etags. A lone quote or an unquoted value comes back
// unchanged.
std::string unquoted(const std::string& etag) {
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') {
    return etag.substr(1, etag.size() - 2);
  }
  return etag;
}

// The FUSE connections mounted on `point`, by the number /sys/fs/fuse/connections gives
// them (the device number of their anonymous device).
std::vector<std::string> fuseConnectionsOn(const std::string& point) {
  std::vector<std::string> found;
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint;
    fields >> id >> parent >> device >> root >> mountPoint;
    const size_t dash = line.find(" - ");
    // In mountinfo a variable number of optional fields precedes " - ", so the file system type is
    // found by that separator and not by its position. Comparing four characters also accepts
    // types such as "fuse.name".
    if (mountPoint != point || dash == std::string::npos || line.compare(dash + 3, 4, "fuse") != 0)
      continue;
    // An anonymous device has major number 0, and the minor number names the connection's folder:
    // "0:52" yields "52".
    if (device.compare(0, 2, "0:") == 0) found.push_back(device.substr(2));
  }
  return found;
}

// Where each thread of `pid` waits: its name, wait channel, system call and, where the
// kernel shows it, its kernel stack.
std::string threadWaits(pid_t pid) {
  // Gathers its text from /proc, and a thread that ends during the walk simply contributes empty
  // parts. `reapKilled` calls this before it aborts the connection, since afterwards the threads
  // no longer wait where they were stuck.
  std::ostringstream out;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    const std::string dir = task.path().string();
    std::string name = ov::test::readAll(dir + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    std::string state;
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);) {
      // The line reads "State:", a tab, then the state, so dropping seven characters leaves for
      // instance "D (disk sleep)".
      if (line.compare(0, 6, "State:") == 0) state = line.substr(7);
    }
    out << "thread " << task.path().filename().string() << " (" << name << ") " << state
        << " wchan " << ov::test::readAll(dir + "/wchan") << " syscall "
        << ov::test::readAll(dir + "/syscall");
    const std::string stack = ov::test::readAll(dir + "/stack");
    if (!stack.empty()) out << stack;
  }
  return out.str();
}

// True when a thread of `pid` waits for an answer of a FUSE file system.
bool waitsOnFuse(pid_t pid) {
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    const std::string where = ov::test::readAll(task.path().string() + "/wchan") +
                              ov::test::readAll(task.path().string() + "/stack");
    if (where.find("fuse") != std::string::npos ||
        where.find("request_wait_answer") != std::string::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

int soakRounds() { return gSoakRounds; }
// Values below 1 are raised to 1, so 0 or -3 still gives one round.
void setSoakRounds(int rounds) { gSoakRounds = rounds < 1 ? 1 : rounds; }

std::string sha256Of(const std::string& bytes) {
  ov::crypto::OVHash hash;
  ov::crypto::sha256(bytes, hash);
  return hash.toHex();
}

// The standard fixes the sequence of mt19937, so the same size and seed give the same bytes in
// each run, and a scenario can make its content again without storing it. Different seeds are
// needed where two files must count as different versions.
std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generator() & 0xFF);
  return out;
}

// Whether `path` is the mount point of a FUSE file system now.
bool fuseMounted(const std::string& path) {
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (point != path) continue;
    const size_t dash = line.find(" - ");
    if (dash != std::string::npos && line.compare(dash + 3, 4, "fuse") == 0) return true;
  }
  return false;
}

// Why the machine cannot mount, or "" when it can.
std::string cannotMount() {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no usable /dev/fuse";
  if (std::system("command -v fusermount3 >/dev/null 2>&1") != 0) return "no fusermount3";
  return std::string();
}

// Has a side effect: when the folder exists with nothing mounted on it, this tries to mount the
// control file system there. `reapKilled` relies on that before it writes to an abort file.
bool fuseControlAvailable() {
  static const char* const kControl = "/sys/fs/fuse/connections";
  const auto mounted = [] {
    std::ifstream mounts("/proc/self/mounts");
    for (std::string line; std::getline(mounts, line);) {
      std::istringstream fields(line);
      std::string device, point, type;
      fields >> device >> point >> type;
      if (type == "fusectl" && point == kControl) return true;
    }
    return false;
  };
  if (mounted()) return true;
  if (::access(kControl, F_OK) != 0) return false;
  // The second look at the mounts covers a mount that failed because another process put the file
  // system there in the meantime.
  return ::mount("fusectl", kControl, "fusectl", 0, nullptr) == 0 || mounted();
}

FaultRun::FaultRun(pv::test::PVTestServer& server, std::string scenario)
    : _server(server), _scenario(std::move(scenario)) {
  // The server outlives the run and may hold another scenario's files and faults, so it is reset
  // before anything is configured or seeded.
  _server.reset();
  _server.control("POST", "sync/config", {{"filecollections", true}});
  fs::create_directories(_dir.nativeOf("jail/sync"));
  fs::create_directories(_dir.nativeOf("settings"));
  fs::create_directories(_dir.nativeOf("keys"));
  writeSettings();
}

FaultRun::~FaultRun() {
  if (_pid > 0) kill9();
  // a mount left by a process that was killed last would keep the folder from going
  struct stat st {};
  // ENOTCONN is what a FUSE mount answers once its serving process is gone. The check comes after
  // `kill9`, which may itself leave such a mount behind, and the lazy unmount works even while
  // something still holds the folder open.
  if (::stat(syncRoot().c_str(), &st) != 0 && errno == ENOTCONN) {
    const std::string unmount = "fusermount3 -u -z '" + syncRoot() + "' 2>/dev/null";
    if (std::system(unmount.c_str()) != 0) std::cerr << "cannot unmount " << syncRoot() << "\n";
  }
}

void FaultRun::setOnDemand(bool onDemand) {
  _onDemand = onDemand;
  writeSettings();
}

void FaultRun::setSyncMode(int mode) {
  _syncMode = mode;
  writeSettings();
}

// Writes the settings from the run's current members, so each setter can call it again. A child
// reads the file it is given at `start`, which is why a change made later does not reach a process
// through this method.
void FaultRun::writeSettings() {
  // The key file is set for this whole process, so it names the run's key while the password is
  // being stored. `start` hands the same path to the child, which needs the matching key to sign
  // in.
  ov::platform::OVDataProtection::setKeyFile(_dir.nativeOf("keys/protect.key"));
  pv::PVSettings settings(ov::fs::OVPath::parse(_dir.nativeOf("settings/settings.ini")));
  settings.setServer(_server.url());
  // the test server speaks plain http, which the user confirmed
  const bool confirmed = settings.setPlainHttpConfirmed(true);
  settings.setUserName("alice");
  const bool stored = settings.setUserPass("alice-password");
  settings.getSection("Parvel")["syncMode"] = static_cast<int32_t>(_syncMode);
  settings.setSyncPath(_dir.text("jail/sync"));
  settings.isRuntimePaused(false);
  settings.setOnDemand(_onDemand);
  const bool written = settings.serialize();
  ov::platform::OVDataProtection::setKeyFile("");
  // The results are checked after the key file setting has been put back, so the exception does
  // not leave this run's key in force for the next run.
  if (!confirmed || !stored || !written)
    throw std::runtime_error("cannot write the run's settings");
}

std::string FaultRun::syncRoot() const { return _dir.nativeOf("jail/sync"); }

std::string FaultRun::settingsFolder() const { return _dir.nativeOf("settings"); }

// Takes the server's tree before seeding, since the hashes of the versions about to be replaced
// cannot be read afterwards. Each replaced version is released and each new one kept: seeding
// "a.txt" over an older "a.txt" leaves the older bytes free to disappear.
void FaultRun::seedServer(const std::map<std::string, std::string>& files) {
  nlohmann::json nodes = nlohmann::json::array();
  const FaultTree before = serverTree();
  for (const auto& file : files) {
    auto replaced = before.find(file.first);
    if (replaced != before.end()) release(replaced->second.sha256);
    nodes.push_back({{"path", home() + "/" + file.first},
                     {"content_b64", ov::OVString::base64encode(file.second)}});
    // A path ending in "/" is a folder and has no bytes to claim.
    if (file.first.back() != '/') keep(file.second);
  }
  _server.seed(nodes);
}

// Releases the claims while the tree still lists the files, then removes the node. In the other
// order the hashes would be gone and the deleted versions would count as lost.
void FaultRun::removeOnServer(const std::string& display) {
  for (const auto& entry : serverTree()) {
    if (entry.first.compare(0, display.size(), display) == 0 && entry.first.back() != '/') {
      release(entry.second.sha256);
    }
  }
  std::string path = home() + "/" + display;
  if (path.back() == '/') path.pop_back();
  _server.control("POST", "remove", {{"path", path}});
}

void FaultRun::writeLocal(const std::string& relative, const std::string& content) {
  // The old content has to be hashed before the write overwrites it. On an on-demand mount this
  // read opens the file, so a placeholder is hydrated first.
  if (localExists(relative)) release(sha256Of(readLocal(relative)));
  _dir.writeFile("jail/sync/" + relative, content);
  keep(content);
}

std::string FaultRun::readLocal(const std::string& relative) const {
  return _dir.readFile("jail/sync/" + relative);
}

bool FaultRun::localExists(const std::string& relative) const {
  return _dir.exists("jail/sync/" + relative);
}

// Claims are counted per content, not per file. Two files with the same five bytes give one entry
// of size 5 with count 2, and releasing one of them leaves the version precious for the other.
void FaultRun::keep(const std::string& content) {
  auto& version = _precious[sha256Of(content)];
  version.first = static_cast<int64_t>(content.size());
  ++version.second;
}

// Drops the entry when its last claim goes; a hash that was not claimed is ignored, so callers may
// release whatever a tree lists.
void FaultRun::release(const std::string& sha256) {
  auto found = _precious.find(sha256);
  if (found != _precious.end() && --found->second.second <= 0) _precious.erase(found);
}

void FaultRun::start() {
  if (_pid > 0) throw std::logic_error("the synchronising process runs already");
  int input[2];
  int output[2];
  // Close-on-exec keeps the parent's pipe ends out of the child's new image. This matters for
  // `stop`: the child sees the end of its input only if no copy of the writing end stays open, its
  // own included. The copies that dup2 makes on 0 and 1 do not carry the flag and survive the
  // exec.
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const std::string log = _dir.nativeOf("child.log");
  const std::string settings = _dir.nativeOf("settings/settings.ini");
  const std::string sync = syncRoot();
  const std::string key = _dir.nativeOf("keys/protect.key");
  const std::string data = _dir.nativeOf("data");
  fs::create_directories(data);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Opened for appending, so a restarted process continues the log of the killed one and
    // `childLog` shows the whole run. Standard error goes there, while standard output is kept for
    // the answers that `ask` reads.
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(input[0], 0);
    ::dup2(output[1], 1);
    if (logFd >= 0) ::dup2(logFd, 2);
    // The variables are set between fork and exec, so they reach this child and leave the test
    // process's own environment untouched.
    if (_stallSeconds > 0) {
      ::setenv("PV_FAULT_STALL_SECONDS", std::to_string(_stallSeconds).c_str(), 1);
    }
    if (_mountless) ::setenv("PV_FAULT_NO_MOUNT", "1", 1);
    // The user's data folder (where the trash lies) is the run's own.
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    if (_holdPlaceholder > 0) {
      ::setenv("PV_FAULT_HOLD_PLACEHOLDER", std::to_string(_holdPlaceholder).c_str(), 1);
    }
    ::execl("/proc/self/exe", "fault_suite", "--fault-child", settings.c_str(), sync.c_str(),
            key.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  _pid = pid;
  _toChild = input[1];
  _fromChild = output[0];
  // An unread rest from the previous process would otherwise be taken for the new one's first
  // answer.
  _pending.clear();
  // After a kill the folder answers nothing (ENOTCONN) until the new process has cleared
  // the mount its predecessor left: the user's next write waits for that, as a scenario's.
  // Cleared, the folder is the plain one beneath until the new mount is in place: a
  // scenario that went on then would write where the new process's watcher never looks.
  const auto end = Clock::now() + std::chrono::seconds(60);
  bool deadMount = false;
  for (;;) {
    const int fd = ::open(sync.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    // Remembers that a dead mount was seen. On a first start the folder opens at once, this stays
    // false and the second wait is skipped.
    if (fd < 0 && errno == ENOTCONN) deadMount = true;
    if (fd >= 0 || errno != ENOTCONN || Clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  constexpr long kFuseMagic = 0x65735546;
  while (deadMount && Clock::now() < end) {
    struct statfs folder {};
    if (::statfs(sync.c_str(), &folder) == 0 && static_cast<long>(folder.f_type) == kFuseMagic)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void FaultRun::kill9() {
  if (_pid <= 0) return;
  ::kill(_pid, SIGKILL);
  // Reaping comes before `_pid` is cleared and the pipes are closed, so a later `start` does not
  // meet a predecessor that still runs.
  reapKilled(_pid);
  _pid = -1;
  // The finished process's count moves into the total, because the next process reports its own
  // number and `rows` overwrites `_ownRequestsNow` with it.
  _ownRequests += _ownRequestsNow;
  _ownRequestsNow = 0;
  ::close(_toChild);
  ::close(_fromChild);
  _toChild = _fromChild = -1;
}

void FaultRun::reapKilled(pid_t pid) {
  // generous: a large process under the sanitizers takes a while to tear down; one
  // whose thread still waits on a FUSE answer after a few seconds waits for good
  const auto began = Clock::now();
  const auto end = began + std::chrono::seconds(20);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    const auto now = Clock::now();
    // For the first 3 s this just waits, even if a thread sits in FUSE, as that may still resolve.
    // After that a FUSE wait leads straight to the abort: a thread stuck at 4 s is handled then,
    // while a process that is merely slow gets the full 20 s.
    if (now < end && (now < began + std::chrono::seconds(3) || !waitsOnFuse(pid))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // A thread of the process waits for an answer of the mount the process served
    // itself, which nobody gives any more: only ending the connection releases it.
    std::string stuck = "the synchronising process " + std::to_string(pid) +
                        " did not end after SIGKILL; its threads wait in:\n" + threadWaits(pid);
    std::error_code error;
    // Mountinfo lists resolved paths, so a symbolic link in the temporary path has to be resolved
    // before comparing. The parent is resolved and "sync" appended because the sync folder itself
    // may be the dead mount, which cannot be looked up.
    const fs::path jail = fs::canonical(_dir.nativeOf("jail"), error);
    if (!fuseControlAvailable()) stuck += "no fuse control file system to end the connection\n";
    for (const std::string& connection :
         fuseConnectionsOn(error ? syncRoot() : (jail / "sync").string())) {
      std::ofstream abort("/sys/fs/fuse/connections/" + connection + "/abort");
      // The flush makes the kernel's answer visible in the stream's state, which the next line
      // reports.
      abort << "1" << std::endl;
      stuck += "aborted FUSE connection " + connection + (abort ? "\n" : " (refused)\n");
    }
    const auto last = Clock::now() + std::chrono::seconds(20);
    pid_t done = 0;
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < last) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) stuck += "it still did not end; left behind\n";
    std::cerr << _scenario << ": " << stuck << std::endl;
    // The test fails even if the abort did release the process, since a kill that needs such help
    // is itself a finding.
    ADD_FAILURE() << "scenario " << _scenario << ": " << stuck;
    return;
  }
}

// Closing the child's input is the request to end. Returns true when nothing runs, and otherwise
// needs a normal exit with status 0.
bool FaultRun::stop() {
  if (_pid <= 0) return true;
  const pid_t pid = _pid;
  ::close(_toChild);
  _toChild = -1;
  // generous: a stop waits for the pass under way, which lists every folder it marked
  const auto end = Clock::now() + std::chrono::seconds(150);
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);
    reapKilled(pid);
  }
  _pid = -1;
  _ownRequests += _ownRequestsNow;
  _ownRequestsNow = 0;
  ::close(_fromChild);
  _fromChild = -1;
  // After the deadline `done` is still 0, so a process that had to be killed gives false whatever
  // `status` holds.
  return done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sends one line and returns the next line, so requests must not contain a line break and each
// must have its answer taken before the next is sent. Throws when the child does not run, has
// ended, or gives no full line within 60 s.
std::string FaultRun::ask(const std::string& request) {
  if (_pid <= 0) throw std::runtime_error("the synchronising process does not run");
  const std::string line = request + "\n";
  if (::write(_toChild, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("cannot write to the synchronising process");
  }
  const auto end = Clock::now() + std::chrono::seconds(60);
  for (;;) {
    // One read may bring part of a line or more than one. With "ab\ncd" pending, "ab" is returned
    // and "cd" stays for the next call.
    const size_t cut = _pending.find('\n');
    if (cut != std::string::npos) {
      std::string answer = _pending.substr(0, cut);
      _pending.erase(0, cut + 1);
      return answer;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) throw std::runtime_error("the synchronising process does not answer");
    pollfd wait{_fromChild, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the time left is worked out
    // again and decides whether to give up.
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[65536];
    const ssize_t got = ::read(_fromChild, buffer, sizeof buffer);
    // End of file means the child has gone, so the tail of its log goes into the exception, which
    // would otherwise not say why.
    if (got <= 0) {
      std::string log = childLog();
      if (log.size() > 4000) log = "...\n" + log.substr(log.size() - 4000);
      throw std::runtime_error("the synchronising process ended; the end of its log:\n" + log);
    }
    _pending.append(buffer, static_cast<size_t>(got));
  }
}

void FaultRun::openThroughOwnMount(const std::string& relative) { ask("open " + relative); }

void FaultRun::setFuseDevice(const std::string& device) {
  ask(device.empty() ? std::string("device") : "device " + device);
}

// An answer without "started" counts as not started; one that is not JSON throws from the parser.
bool FaultRun::resume() { return nlohmann::json::parse(ask("resume")).value("started", false); }

int FaultRun::runtimeState() { return nlohmann::json::parse(ask("rows")).value("state", -1); }

// Repeats the request every 100 ms for up to 30 s. The deadline is checked after an attempt, so at
// least one request is made.
bool FaultRun::makeOnlineOnly(const std::string& relative) {
  // the mount lets go of a reader's descriptor shortly after the reader closed it
  const auto end = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    if (nlohmann::json::parse(ask("online " + relative)).value("ok", false)) return true;
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Also refreshes `_ownRequestsNow`, so `ownMountRequests` knows a process's count only as of the
// last call made before it ended.
std::map<std::string, nlohmann::json> FaultRun::rows() {
  const nlohmann::json answer = nlohmann::json::parse(ask("rows"));
  if (answer.contains("error")) throw std::runtime_error(answer["error"].get<std::string>());
  _ownRequestsNow = answer.value("ownRequests", int64_t{0});
  std::map<std::string, nlohmann::json> out;
  for (const nlohmann::json& row : answer["rows"]) out[row["path"].get<std::string>()] = row;
  return out;
}

int64_t FaultRun::peakKiB() const {
  if (_pid <= 0) return 0;
  const std::string status = ov::test::readAll("/proc/" + std::to_string(_pid) + "/status");
  const size_t at = status.find("VmHWM:");
  // VmHWM is the kernel's high-water mark of resident memory, given in kB; six is the length of
  // the label, and atoll skips the blanks after it.
  return at == std::string::npos ? 0 : std::atoll(status.c_str() + at + 6);
}

FaultTree FaultRun::serverTree() {
  const nlohmann::json nodes = _server.control("GET", "tree?path=" + home());
  // Turns server paths into display paths one level at a time, so a parent has to be listed before
  // its children. The home folder maps to an empty text, "/webdav/alice/Docs" to "Docs/", and
  // a.txt inside it becomes "Docs/a.txt".
  std::map<std::string, std::string> display;  // server path -> display path
  FaultTree tree;
  for (const nlohmann::json& node : nodes) {
    const std::string path = node["path"];
    if (path == home()) {
      display[path] = "";
      continue;
    }
    const std::string parent = path.substr(0, path.rfind('/'));
    std::string name = path.substr(path.rfind('/') + 1);
    // A display name set on the node takes the place of the last path segment, and the children of
    // a renamed folder inherit it through `display`.
    if (node["displayname"].is_string() && !node["displayname"].get<std::string>().empty()) {
      name = node["displayname"];
    }
    auto up = display.find(parent);
    if (up == display.end()) continue;  // under a folder without a display path
    const bool collection = node["collection"];
    const std::string shown = up->second + name + (collection ? "/" : "");
    bool excluded = false;
    for (const std::string& prefix : _excluded) {
      excluded = excluded || shown.compare(0, prefix.size(), prefix) == 0;
    }
    // An excluded folder gets no entry in `display`, so what lies below it is dropped by the
    // parent lookup as well.
    if (excluded) continue;
    display[path] = collection ? shown : std::string();
    if (collection) {
      display[path] = shown;
      tree[shown] = FaultFile();
    } else {
      FaultFile file;
      file.sha256 = node["sha256"];
      file.size = node["size"];
      file.etag = unquoted(node["etag"]);
      tree[shown] = file;
    }
  }
  return tree;
}

// Folders get a trailing "/" before the exclusions are tested, so a prefix like "Docs/" works the
// same here as in `serverTree`. Symbolic links are skipped.
FaultTree FaultRun::localTree() const {
  FaultTree tree;
  const std::string root = syncRoot();
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // by its text only: an entry the client removes meanwhile (a cache file) must not
    // make the walk throw
    const std::string relative = it->path().lexically_relative(root).string();
    if (it->is_symlink(error) || outsideComparison(relative)) continue;
    const std::string shown = it->is_directory(error) ? relative + "/" : relative;
    bool excluded = false;
    for (const std::string& prefix : _excluded) {
      excluded = excluded || shown.compare(0, prefix.size(), prefix) == 0;
    }
    if (excluded) continue;
    if (it->is_directory(error)) {
      tree[relative + "/"] = FaultFile();
    } else if (it->is_regular_file(error)) {
      // The whole file is read through the sync folder, so in an on-demand run comparing the trees
      // also hydrates the placeholders.
      const std::string bytes = ov::test::readAll(it->path().string());
      FaultFile file;
      file.sha256 = sha256Of(bytes);
      file.size = static_cast<int64_t>(bytes.size());
      tree[relative] = file;
    }
  }
  return tree;
}

// The views are taken one after another, so a transfer in progress can make them disagree for a
// moment. A false result therefore means "not yet", and `waitConverged` asks again. Trees are
// compared first, then the rows, which need a running process.
bool FaultRun::converged(std::string& why) {
  const FaultTree server = serverTree();
  const FaultTree local = localTree();
  for (const auto& entry : server) {
    auto found = local.find(entry.first);
    if (found == local.end()) {
      why = "only on the server: " + entry.first;
      return false;
    }
    // Equality covers hash and size but not the etag, which the local side does not have.
    if (!(found->second == entry.second)) {
      why = "differs: " + entry.first;
      return false;
    }
  }
  for (const auto& entry : local) {
    if (server.count(entry.first) == 0) {
      why = "only here: " + entry.first;
      return false;
    }
  }
  if (_pid <= 0) {
    why = "the synchronising process does not run";
    return false;
  }
  const std::map<std::string, nlohmann::json> stored = rows();
  for (const auto& entry : server) {
    if (entry.first.back() == '/') continue;
    auto row = stored.find(entry.first);
    if (row == stored.end()) {
      why = "no row for " + entry.first;
      return false;
    }
    const nlohmann::json& r = row->second;
    if (r["local"] != 1 || r["remote"] != 2) {
      why = "row not in sync: " + r.dump();
      return false;
    }
    if (r["size"] != entry.second.size || r["etag"] != entry.second.etag) {
      why = "row differs from the server: " + r.dump() + " server etag " + entry.second.etag;
      return false;
    }
    const std::string hash = r["hash"];
    // A row may have no hash, which is accepted; one that is present must match the server's
    // bytes.
    if (!hash.empty() && hash != entry.second.sha256) {
      why = "row hash differs from the bytes: " + r.dump();
      return false;
    }
  }
  // The reverse direction: a row marked in sync whose file the server no longer has would be a
  // leftover of a deletion. Rows in other states pass, and excluded ones are skipped because
  // `server` leaves them out too.
  for (const auto& row : stored) {
    bool excluded = false;
    for (const std::string& prefix : _excluded) {
      excluded = excluded || row.first.compare(0, prefix.size(), prefix) == 0;
    }
    if (excluded) continue;
    if (row.second["local"] == 1 && row.second["remote"] == 2 && server.count(row.first) == 0) {
      why = "row in sync for a file that is not there: " + row.first;
      return false;
    }
  }
  why.clear();
  return true;
}

void FaultRun::countFault(int count) {
  _faults += count;
  _lastFault = Clock::now();
}

bool FaultRun::waitConverged(std::chrono::seconds deadline, std::string& why) {
  // With a fault counted, time runs from the last one, and the deadline does too: 10 s spent
  // between the fault and this call are already used up from it. Convergence is tested before the
  // deadline, so one attempt is made even then.
  const auto begin = std::min(Clock::now(), _faults > 0 ? _lastFault : Clock::now());
  _seconds = -1;
  for (;;) {
    if (converged(why)) {
      _seconds = std::chrono::duration<double>(Clock::now() - begin).count();
      return true;
    }
    if (Clock::now() > begin + deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

bool FaultRun::injectAndWait(const nlohmann::json& fault, std::chrono::seconds deadline,
                             const std::function<void()>& then) {
  // Shared by the runs in this test process, so each injected fault has its own tag and cannot be
  // mistaken for an earlier one still in the server's list.
  static int tags = 0;
  nlohmann::json tagged = fault;
  const int tag = ++tags;
  tagged["tag"] = tag;
  tagged["times"] = 1;
  _server.addFault(tagged);
  // The trigger runs after the fault is in place; the other way round its request could pass
  // before the fault exists.
  if (then) then();
  const auto end = Clock::now() + deadline;
  auto lastCheck = Clock::now();
  for (;;) {
    for (const nlohmann::json& known : _server.faults()) {
      // The fault was added with one use, so a count of 0 means that a request has met it. The
      // caller still has to call `countFault`, which is not done here.
      if (known.value("tag", 0) == tag && known.value("times", 1) == 0) return true;
    }
    if (Clock::now() > end) return false;
    if (Clock::now() - lastCheck > std::chrono::seconds(1)) {
      lastCheck = Clock::now();
      std::string why;
      // Converged trees mean that no work is left to send the awaited request, so waiting for the
      // deadline would be pointless. The check runs about once a second because it reads both
      // trees in full.
      if (_pid > 0 && converged(why)) return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string FaultRun::integrityCheck() const {
  const std::string path = _dir.nativeOf("settings/filecache.db");
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::string error = db ? sqlite3_errmsg(db) : "cannot open";
    // SQLite can hand back a handle even when opening fails, and it has to be closed; closing a
    // null handle does nothing.
    sqlite3_close(db);
    return error;
  }
  std::string result;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK) {
    // A sound database gives the single row "ok"; problems come one to a row and are joined with
    // "; ".
    while (sqlite3_step(statement) == SQLITE_ROW) {
      if (!result.empty()) result += "; ";
      result += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
  } else {
    result = sqlite3_errmsg(db);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return result;
}

FaultTree FaultRun::wholeServerTree() {
  std::set<std::string> excluded;
  // `serverTree` reads the exclusions from the member, so they are swapped out for the call and
  // put back on both ways out.
  excluded.swap(_excluded);
  FaultTree tree;
  try {
    tree = serverTree();
  } catch (...) {
    excluded.swap(_excluded);
    throw;
  }
  excluded.swap(_excluded);
  return tree;
}

int64_t FaultRun::bytesLost() {
  // a version left out of the comparison still counts where it is
  std::set<std::string> excluded;
  excluded.swap(_excluded);
  std::set<std::string> present;
  for (const auto& entry : serverTree()) present.insert(entry.second.sha256);
  for (const auto& entry : localTree()) present.insert(entry.second.sha256);
  excluded.swap(_excluded);
  int64_t lost = 0;
  // A version found under another name or on one side alone is not lost, as the search goes by
  // hash. Each missing version adds its size once, however many claims it has: a 100-byte version
  // given to two files counts 100.
  for (const auto& version : _precious) {
    if (present.count(version.first) == 0) lost += version.second.first;
  }
  return lost;
}

std::vector<std::string> FaultRun::identicalCopies() const {
  static const std::string kMark = " (Local Copy)";
  const FaultTree local = localTree();
  std::vector<std::string> found;
  for (const auto& entry : local) {
    const size_t mark = entry.first.find(kMark);
    if (mark == std::string::npos || entry.first.back() == '/') continue;
    // Searching for the dot after the last ")" skips a number added to the mark: "a (Local Copy)
    // (2).txt" leads back to "a.txt", and "notes (Local Copy)" without an extension to "notes".
    const size_t close = entry.first.rfind(')');
    const size_t dot = entry.first.find('.', close);
    const std::string original =
        entry.first.substr(0, mark) + (dot == std::string::npos ? "" : entry.first.substr(dot));
    auto source = local.find(original);
    if (source != local.end() && source->second == entry.second) found.push_back(entry.first);
  }
  return found;
}

// The sync folder is the sole expected entry of its parent, so a file written through "../x" from
// inside it lands here and shows up.
std::set<std::string> FaultRun::strayFiles() const {
  std::set<std::string> stray;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(_dir.nativeOf("jail"), error)) {
    if (entry.path().filename() != "sync") stray.insert(entry.path().string());
  }
  return stray;
}

std::string FaultRun::line(int64_t lost) {
  char text[256];
  // The time is printed as -1.0 when the run has not converged, and a scenario name too long for
  // the buffer is cut, not overrun.
  std::snprintf(text, sizeof text, "%-44s faults %4d  bytes lost %10lld  converged in %6.1f s",
                _scenario.c_str(), _faults, static_cast<long long>(lost), _seconds);
  std::cout << "[fault-run] " << text << std::endl;
  return text;
}

std::string FaultRun::ownMountRequests() const {
  const int64_t count = _ownRequests + _ownRequestsNow;
  if (count == 0) return std::string();
  std::string out = std::to_string(count) + " requests to the process's own mount\n";
  std::istringstream log(childLog());
  for (std::string line; std::getline(log, line);) {
    if (line.find("of this process went through its own mount") != std::string::npos) {
      out += line + "\n";
    }
  }
  return out;
}

std::string FaultRun::childLog() const { return _dir.readFile("child.log"); }

std::string FaultRun::describe(const std::string& why) {
  std::ostringstream out;
  out << "scenario " << _scenario << ": " << why << "\n";
  // Asking the server or the child may throw in the very state being reported, so the error is
  // added to the text and the log below is still included.
  try {
    out << "server:\n";
    for (const auto& entry : serverTree()) {
      out << "  " << entry.first << " " << entry.second.size << " " << entry.second.etag << "\n";
    }
    out << "local:\n";
    for (const auto& entry : localTree()) {
      out << "  " << entry.first << " " << entry.second.size << "\n";
    }
    if (_pid > 0) {
      out << "rows:\n";
      for (const auto& row : rows()) out << "  " << row.second.dump() << "\n";
    }
  } catch (const std::exception& error) {
    out << "(" << error.what() << ")\n";
  }
  std::string log = childLog();
  if (log.size() > 20000) log = "...\n" + log.substr(log.size() - 20000);
  out << "log of the synchronising process:\n" << log;
  return out.str();
}

}  // namespace faults
}  // namespace pvtest
