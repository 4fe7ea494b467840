#pragma once

// Fakes of the two sync modules for the engine's tests and benchmarks: the server module
// over an in-memory tree, the local module over a real folder, the command processors
// of both doing the real work the modules will do (they write the disk or the server
// tree, store the rows in states 1/2 with etag, SHA-256 and identity, or remove them,
// and mark the parent folder changed), a listener recording what the engine tells the
// shell, and a state listener recording what each queue was given. No test framework.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "PVMemoryInputStream.h"
#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVCoreExceptions.h"
#include "modules/core/src/common/PVIDirectoryList.h"
#include "modules/core/src/common/PVILocalSyncModule.h"
#include "modules/core/src/common/PVISyncModule.h"
#include "modules/core/src/common/PVQuietContextListener.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/common/PVSafePath.h"
#include "modules/core/src/common/commands/PVCommands.h"
#include "modules/core/src/common/commands/PVICommandVisitor.h"
#include "modules/core/src/common/commands/PVILocalCommandVisitor.h"
#include "modules/core/src/modules/local/PVSyncLocalDirectoryList.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVException.h"
#include "runtime/crypto/OVDigest.h"
#include "runtime/crypto/OVHash.h"
#include "runtime/fs/OVDirectoryIterator.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPath.h"
#include "runtime/fs/OVPlaceholder.h"
#include "runtime/io/OVInputFilesStream.h"
#include "webdav/PVACLException.h"
#include "webdav/PVException.h"

namespace pvtest {

// The display text the store gives for the relative path `path`; "" when no row is
// there or the store refuses it.
inline std::string storedDisplayText(pv::PVFileStorage& store, const ov::fs::OVPath& path) {
  const std::optional<pv::PVRecordPath> record = pv::PVRecordPath::fromRelative(path);
  const std::optional<pv::PVRecordPath> shown =
      record ? store.getDisplayPath2(*record) : std::nullopt;
  return shown ? shown->text() : std::string();
}

// A listing built by the test (or by a fake module) from records.
class StaticDirectoryList : public pv::PVIDirectoryList {
 public:
  explicit StaticDirectoryList(std::string directory = std::string())
      : _directory(std::move(directory)) {}
  ov::fs::OVPath getDirectory() const override { return pv::PVSafePath::relative(_directory); }
  ov::fs::OVPath getRoot() const override { return ov::fs::OVPath(); }
  void add(const pv::PVFile& record) {
    if (record.isDirectory) {
      addDir(record);
    } else {
      addFile(record);
    }
  }

 private:
  std::string _directory;
};

// A short text naming a command's class and the `path` of its record, e.g.
// "CreateDir Docs\"; the order of such texts is what the scenarios assert.
template <class Command>
std::string describeCommand(Command* command) {
  using namespace pv::cmd;
  if (auto* c = dynamic_cast<PVCCreateDir*>(command)) return "CreateDir " + c->file.path;
  if (auto* c = dynamic_cast<PVCUpdateDir*>(command)) return "UpdateDir " + c->file.path;
  if (auto* c = dynamic_cast<PVCDeleteDir*>(command)) return "DeleteDir " + c->file.path;
  if (auto* c = dynamic_cast<PVCCreateFile*>(command)) return "CreateFile " + c->file.path;
  if (auto* c = dynamic_cast<PVCUpdateFile*>(command)) return "UpdateFile " + c->file.path;
  if (auto* c = dynamic_cast<PVCDeleteFile*>(command)) return "DeleteFile " + c->file.path;
  if (auto* c = dynamic_cast<PVCMoveFile*>(command)) return "MoveFile " + c->file.path;
  if (auto* c = dynamic_cast<PVCMovePath*>(command)) return "MovePath " + c->file.path;
  if (auto* c = dynamic_cast<PVCDeletePath*>(command)) return "DeletePath " + c->file.path;
  return "?";
}

// The record a command carries.
template <class Command>
pv::PVFile commandRecord(Command* command) {
  using namespace pv::cmd;
  if (auto* c = dynamic_cast<PVCCreateDir*>(command)) return c->file;
  if (auto* c = dynamic_cast<PVCUpdateDir*>(command)) return c->file;
  if (auto* c = dynamic_cast<PVCDeleteDir*>(command)) return c->file;
  if (auto* c = dynamic_cast<PVCCreateFile*>(command)) return c->file;
  if (auto* c = dynamic_cast<PVCUpdateFile*>(command)) return c->file;
  if (auto* c = dynamic_cast<PVCDeleteFile*>(command)) return c->file;
  if (auto* c = dynamic_cast<PVCMoveFile*>(command)) return c->file;
  if (auto* c = dynamic_cast<PVCMovePath*>(command)) return c->file;
  if (auto* c = dynamic_cast<PVCDeletePath*>(command)) return c->file;
  return pv::PVFile();
}

// The state listener of one queue that records every command queued (as a text and
// with its record) and counts nothing else. Thread-safe.
template <class Queue>
class RecordingQueueListener : public Queue::StateListener {
 public:
  using CommandPtr = typename Queue::CommandPtr;

  void commandQueued(const CommandPtr& command) override {
    std::lock_guard<std::mutex> lock(_mutex);
    _queued.push_back(describeCommand(command.get()));
    _records.push_back(commandRecord(command.get()));
  }
  void commandStarted(const CommandPtr&) override {}
  void commandProgress(const CommandPtr&, double) override {}
  void commandFinished(const CommandPtr&) override {}
  void commandFailed(const CommandPtr&) override {}
  int64_t remainingSeconds() override { return 0; }
  int32_t pendingTransfers() override { return 0; }
  double remainingKiB() override { return 0; }
  double totalKiB() override { return 0; }
  void resetTotal() override {}
  double processedKiB() override { return 0; }

  std::vector<std::string> queued() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _queued;
  }
  std::vector<pv::PVFile> records() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _records;
  }

 private:
  mutable std::mutex _mutex;
  std::vector<std::string> _queued;
  std::vector<pv::PVFile> _records;
};

// A local module's listing that counts itself among the listings held until it is let go.
class HeldListing : public pv::PVSyncLocalDirectoryList {
 public:
  HeldListing(const ov::fs::OVPath& directory, const ov::fs::OVPath& root,
              ov::OVAutoPtr<pv::PVContextInstance> context, std::shared_ptr<std::atomic<int>> held)
      : pv::PVSyncLocalDirectoryList(directory, root, std::move(context)), _held(std::move(held)) {
    ++*_held;
  }
  ~HeldListing() override { --*_held; }

 private:
  std::shared_ptr<std::atomic<int>> _held;
};

// The local module over a real folder: its listings are the local module's own
// (PVSyncLocalDirectoryList: the disk read with the context's ignore list, the parent
// ids taken from the store), its streams read the folder's files.
class FakeLocalModule : public pv::PVILocalSyncModule {
 public:
  explicit FakeLocalModule(const ov::fs::OVPath& root) : _root(root) {
    if (_root.isFile()) _root.makeDirectory();
  }

  std::string getLocalMountPoint() const override { return std::string(); }
  ov::fs::OVPath getRootDirectory() const override { return _root; }
  void setRootDirectory(const ov::fs::OVPath& root) override { _root = root; }
  bool isRootDirectoryValid(std::vector<ov::fs::OVPath>& found) const override {
    if (!ov::fs::OVFile(_root).directoryExists()) return true;
    bool none = true;
    for (ov::fs::OVDirectoryIterator it(_root), end; it != end; ++it) {
      if (it->isDirectory()) continue;
      ov::fs::OVPath name;
      name.setFileName(it.name());
      if (_blacklist && _blacklist->isIgnored(name, "__self__")) continue;
      found.push_back(name);
      none = false;
    }
    return none;
  }
  pv::cmd::PVILocalCommandVisitor* getCommandsProcessor() const override { return nullptr; }
  void setContext(ov::OVAutoPtr<pv::PVContextInstance> context) override {
    _context = context;
    _blacklist = context ? context->getBlacklist() : nullptr;
  }
  // The disk alone is read here, so the listing may run on the full pass's read-ahead
  // thread as it is (failures set with failOn included).
  bool listsInTwoSteps() const override { return twoSteps; }
  ov::OVAutoPtr<pv::PVIDirectoryList> readDirectory(const ov::fs::OVPath& directory) override {
    refuseFailing(directory);
    return ov::OVAutoPtr<pv::PVIDirectoryList>(
        pv::PVSyncLocalDirectoryList::readDisk(directory, _root, _blacklist));
  }
  ov::OVAutoPtr<pv::PVIDirectoryList> completeDirectoryList(
      ov::OVAutoPtr<pv::PVIDirectoryList> read) override {
    if (onWalk) onWalk(read->getDirectory());
    auto* list = dynamic_cast<pv::PVSyncLocalDirectoryList*>(read.get());
    if (list == nullptr) throw ov::OVInvalidArgumentException("Not a listing of readDirectory", 0);
    if (_context) list->takeStoredParentId(_context);
    return read;
  }
  ov::OVAutoPtr<pv::PVIDirectoryList> getDirectoryList(const ov::fs::OVPath& directory) override {
    refuseFailing(directory);
    ov::OVAutoPtr<pv::PVIDirectoryList> listed =
        _context ? ov::OVAutoPtr<pv::PVIDirectoryList>(
                       new HeldListing(directory, _root, _context, heldListings))
                 : ov::OVAutoPtr<pv::PVIDirectoryList>(
                       pv::PVSyncLocalDirectoryList::readDisk(directory, _root, _blacklist));
    if (onWalk) onWalk(directory);
    return listed;
  }
  ov::OVIInputStreamBase* getInputStream(const ov::fs::OVPath& path) override {
    if (onOpen) onOpen(path);
    return new ov::OVInputFilesStream(ov::fs::OVFile(ov::fs::OVPath::join({_root, path})), true);
  }
  bool start() override { return true; }
  bool stop(bool) override { return true; }
  const ov::fs::OVPlaceholder::CallbackRegistration* getCallbackRegistration() override {
    return nullptr;
  }
  // As a module with a directory watcher: the test marks what changes (markLocal).
  bool reportsChanges() const override { return watching.load(); }
  std::atomic<bool> watching{false};

  // Listing this folder (relative display path, "Docs\\") fails as an unreadable
  // folder does, until `heal`.
  void failOn(const std::string& path) {
    std::lock_guard<std::mutex> lock(_failuresMutex);
    _failures.insert(path);
  }
  void heal(const std::string& path) {
    std::lock_guard<std::mutex> lock(_failuresMutex);
    _failures.erase(path);
  }

  std::atomic<int> listings{0};
  // The listings of getDirectoryList not let go yet (shared with them).
  std::shared_ptr<std::atomic<int>> heldListings = std::make_shared<std::atomic<int>>(0);
  // Whether the full pass reads the disk ahead of its comparisons (listsInTwoSteps).
  bool twoSteps = true;
  // Called on the walk's thread with each folder whose disk listing the walk takes (one
  // listed in turn, or one read ahead and completed), before it reads the folder's stored
  // listing: what it does happens between any read ahead and the walk's take.
  std::function<void(const ov::fs::OVPath& folder)> onWalk;
  // Called with the relative path of every file whose content is opened (set before
  // the pool starts); may throw, as a file that cannot be opened does.
  std::function<void(const ov::fs::OVPath& file)> onOpen;

 private:
  // Each listing read so far counts, and one of a folder set with failOn throws as an
  // unreadable folder does.
  void refuseFailing(const ov::fs::OVPath& directory) {
    ++listings;
    std::lock_guard<std::mutex> lock(_failuresMutex);
    if (_failures.count(directory.toString()) != 0) {
      throw ov::OVException("Cannot read local folder " + directory.toString(), 0);
    }
  }

  ov::fs::OVPath _root;
  ov::OVAutoPtr<pv::PVContextInstance> _context;
  std::shared_ptr<pv::PVBlacklist> _blacklist;
  std::mutex _failuresMutex;
  std::set<std::string> _failures;
};

// The server module over an in-memory tree keyed by display path ("Docs\",
// "Docs\a.txt"): listed one level deep, files streamed from memory. A listing is asked
// for by the stored (identifier) path, which the module turns into the display path
// through the state database when the context is set, as the real module does.
class FakeServerModule : public pv::PVISyncModule {
 public:
  struct Node {
    pv::PVFile record;
    std::string content;
  };

  // A folder at `path` ("Docs\" or "Docs\Sub\"); its item id is its name unless given.
  pv::PVFile& addDirectory(const std::string& path, const std::string& etag = "d:1") {
    pv::PVFile record = makeRecord(path, true);
    record.etag.setPackedHash(etag);
    record.collectionOwner = "__self__";
    std::lock_guard<std::mutex> lock(_mutex);
    return place(path, Node{record, std::string()});
  }
  pv::PVFile& addFile(const std::string& path, const std::string& content,
                      const std::string& etag = "e:1") {
    pv::PVFile record = makeRecord(path, false);
    record.etag.setPackedHash(etag);
    record.size = static_cast<int64_t>(content.size());
    record.modified = "2024-05-06 07:08:09";
    std::lock_guard<std::mutex> lock(_mutex);
    return place(path, Node{record, content});
  }
  // Lists `parentDisplay` only when `key` is absent: a record whose own path is
  // chosen by the test (an unsafe name, say).
  void addRaw(const pv::PVFile& record, const std::string& content = std::string()) {
    std::lock_guard<std::mutex> lock(_mutex);
    place(record.path, Node{record, content});
  }
  void remove(const std::string& path) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _tree.find(path);
    if (found == _tree.end()) return;
    unlist(path, found->second.record.dir);
    _tree.erase(found);
  }
  // Listing this folder (display path) raises a timeout, until `heal`.
  void timeOutOn(const std::string& path) {
    std::lock_guard<std::mutex> lock(_mutex);
    _timeouts.insert(path);
  }

  // Listing this folder (display path) fails with a server error, until `heal`.
  void failOn(const std::string& path) {
    std::lock_guard<std::mutex> lock(_mutex);
    _failures.insert(path);
  }
  void heal(const std::string& path) {
    std::lock_guard<std::mutex> lock(_mutex);
    _failures.erase(path);
    _timeouts.erase(path);
  }
  // Downloads of this file (display path) break after `bytes`, as a dropped connection
  // does, until `healDownload`.
  void cutDownload(const std::string& path, uint64_t bytes) {
    std::lock_guard<std::mutex> lock(_mutex);
    _cuts[path] = bytes;
  }
  void healDownload(const std::string& path) {
    std::lock_guard<std::mutex> lock(_mutex);
    _cuts.erase(path);
  }

  std::string name() const override { return "Parvel"; }
  std::string getLocalMountPoint() const override { return std::string(); }
  ov::fs::OVPath getRootDirectory() const override { return ov::fs::OVPath(); }
  ov::fs::OVPath getDefaultDirectory() const override {
    std::lock_guard<std::mutex> lock(_mutex);
    return pv::PVSafePath::relative(defaultDirectory);
  }
  std::shared_ptr<pv::cmd::PVICommandVisitor> getCommandsProcessor() const override {
    return nullptr;
  }
  void setContext(ov::OVAutoPtr<pv::PVContextInstance> context) override { _context = context; }
  ov::OVAutoPtr<pv::PVIDirectoryList> getDirectoryList(
      const ov::fs::OVPath& directory, bool, bool,
      pv::PVIDirectoryList::ListFilter) const override {
    std::string display = directory.toString();
    if (_context && !display.empty()) {
      std::string stored = storedDisplayText(_context->files(), directory);
      if (!stored.empty()) display = stored;
    }
    if (beforeListing) beforeListing(display);
    std::lock_guard<std::mutex> lock(_mutex);
    ++_listings;
    if (_timeouts.count(display) != 0) throw PVTimeoutException("listing timed out", 0);
    if (_failures.count(display) != 0) throw PVException("listing refused", 0);
    auto* list = new StaticDirectoryList(display);
    ov::OVAutoPtr<pv::PVIDirectoryList> result(list);
    if (_context)
      list->setIgnoreTest(
          pv::PVBlacklist::ignoreTest(_context->getBlacklist()));  // the ignore list applies
    if (authenticationFails) throw PVAuthenticationException("wrong password", 0);
    if (failingListings > 0) {
      --failingListings;
      throw PVNetworkException("connection broke", 0);
    }
    auto folder = _byDir.find(display);
    // As the real server answers for a folder it does not hold (a 404).
    if (!display.empty() && folder == _byDir.end() && _tree.count(display) == 0) {
      throw PVNotFoundException("no such folder: " + display, 0);
    }
    if (folder != _byDir.end()) {
      for (const std::string& key : folder->second) {
        const Node& node = _tree.at(key);
        if (node.record.dir == display) list->add(node.record);
      }
    }
    return result;
  }
  bool getDirectories(std::vector<ov::fs::OVPath>&, std::vector<ov::fs::OVPath>&,
                      std::unordered_set<std::string>&) const override {
    return true;
  }
  ov::OVIInputStreamBase* getInputStream(const ov::fs::OVPath& path, uint64_t,
                                         const std::string&) override {
    std::string display = path.toString();
    if (_context && !display.empty()) {
      std::string stored = storedDisplayText(_context->files(), path);
      if (!stored.empty()) display = stored;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    ++downloads;
    auto found = _tree.find(display);
    auto cut = _cuts.find(display);
    return new MemoryInputStream(found == _tree.end() ? std::string() : found->second.content,
                                 cut == _cuts.end() ? UINT64_MAX : cut->second);
  }
  pv::PVDiffDelta delta(ov::OVAutoPtr<pv::PVILocalSyncModule>) override { return {}; }
  bool start() override { return true; }
  bool stop(bool) override { return true; }
  bool init(const Settings&, const std::string&) override { return true; }
  bool onSettingsChanged(const Settings&) override { return true; }
  double getDownloadSpeed() override { return 0; }
  double getUploadSpeed() override { return 0; }
  std::string resolveDomain(const std::string&, const std::string&) override { return {}; }
  bool validateLogin(const std::string&, const std::string&) override { return true; }
  ov::OVSharedPtr<pv::PVIACLManager> createAclManager() override { return {}; }

  int listings() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _listings;
  }
  std::map<std::string, Node> tree() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _tree;
  }

  std::string defaultDirectory = "My\\";
  // Every listing fails as with a wrong password.
  std::atomic<bool> authenticationFails{false};
  // The next so many listings fail as with a broken connection.
  mutable std::atomic<int> failingListings{0};
  // Server streams opened so far.
  std::atomic<int> downloads{0};
  // What findFolder answers, by tag value (set before the engine runs).
  std::map<std::string, pv::PVFile> foldersByTag;
  std::optional<pv::PVFile> findFolder(const std::string& tagValue) const override {
    auto found = foldersByTag.find(tagValue);
    if (found == foldersByTag.end()) return std::nullopt;
    return found->second;
  }

  // A server record for `path`: display path as path (the key listings are compared
  // by), its folder as dir, the name as item id.
  static pv::PVFile makeRecord(const std::string& path, bool directory) {
    pv::PVFile record;
    record.isDirectory = directory;
    record.storeState = pv::PVFile::STORE_REMOTE;
    record.path = path;
    std::string trimmed = directory ? path.substr(0, path.size() - 1) : path;
    std::size_t cut = trimmed.rfind('\\');
    record.dir = cut == std::string::npos ? std::string() : trimmed.substr(0, cut + 1);
    record.displayName = cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
    record.itemId = record.displayName + (directory ? "\\" : "");
    if (!record.dir.empty()) {
      std::size_t parentCut = record.dir.rfind('\\', record.dir.size() - 2);
      record.parentId =
          parentCut == std::string::npos ? record.dir : record.dir.substr(parentCut + 1);
    }
    record.pathReverse = std::string(record.path.rbegin(), record.path.rend());
    return record;
  }

 private:
  // Stores `node` under `key`, listed in the folder of its record's dir. The
  // reference returned may change the record, but not move it to another folder.
  pv::PVFile& place(const std::string& key, Node node) {
    auto found = _tree.find(key);
    if (found != _tree.end()) unlist(key, found->second.record.dir);
    _byDir[node.record.dir].insert(key);
    return (_tree[key] = std::move(node)).record;
  }
  void unlist(const std::string& key, const std::string& dir) {
    auto folder = _byDir.find(dir);
    if (folder == _byDir.end()) return;
    folder->second.erase(key);
    if (folder->second.empty()) _byDir.erase(folder);
  }

  mutable std::mutex _mutex;
  std::map<std::string, Node> _tree;

 public:
  // Called on the engine's thread before each listing (display path), without the
  // module's lock: a test may hold a listing there. Set before the pool starts.
  std::function<void(const std::string&)> beforeListing;

 private:
  // The keys of `_tree` by the folder (dir) each record is listed in, so that a
  // listing does not walk the whole tree.
  std::map<std::string, std::set<std::string>> _byDir;
  std::set<std::string> _timeouts;
  std::set<std::string> _failures;
  std::map<std::string, uint64_t> _cuts;
  mutable int _listings = 0;
  ov::OVAutoPtr<pv::PVContextInstance> _context;
};

// The server's refusal for lack of access rights: the client library's own type, which
// the dispatcher recognises.
using PVACLException = ::PVACLException;

// Records what the engine tells the shell. Thread-safe.
class RecordingListener : public pv::PVQuietContextListener {
 public:
  void notify(int level, const std::string& message) override {
    add("notify " + std::to_string(level) + " " + message);
  }
  void onProgressStarted() override { add("started"); }
  void onProgressChanged(double, const pv::PVQueueProgress&, const pv::PVQueueProgress&) override {
    std::lock_guard<std::mutex> lock(_mutex);
    ++_progressChanges;
  }
  void onProgressFinished() override {
    add("finished");
    if (finishFails) throw ov::OVException("listener failed", 0);
  }
  void onFreeSpaceWait(bool waiting) override { add(waiting ? "space wait" : "space back"); }
  void onChangesWaiting(int32_t count) override { add("waiting " + std::to_string(count)); }
  void onItemDeleted(const pv::PVFile& file) override { add("deleted " + file.path); }
  void onDirectoryDeleted(const pv::PVFile& file) override { add("dir deleted " + file.path); }
  bool fatalError(const std::string& title, const std::string& message) override {
    add("fatal " + title + ": " + message);
    return true;
  }

  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _events;
  }
  // The events that begin with `prefix`.
  std::vector<std::string> events(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& event : events()) {
      if (event.compare(0, prefix.size(), prefix) == 0) found.push_back(event);
    }
    return found;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(_mutex);
    _events.clear();
  }
  // onProgressFinished throws after recording.
  std::atomic<bool> finishFails{false};

  int progressChanges() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _progressChanges;
  }
  // Waits until an event beginning with `prefix` was recorded.
  bool waitFor(const std::string& prefix, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, timeout, [&] {
      for (const std::string& event : _events) {
        if (event.compare(0, prefix.size(), prefix) == 0) return true;
      }
      return false;
    });
  }

 private:
  void add(const std::string& event) {
    std::lock_guard<std::mutex> lock(_mutex);
    _events.push_back(event);
    _changed.notify_all();
  }

  mutable std::mutex _mutex;
  std::condition_variable _changed;
  std::vector<std::string> _events;
  int _progressChanges = 0;
};

inline std::string sha256Hex(const std::string& content) {
  ov::crypto::OVHash hash;
  ov::crypto::sha256(content, hash);
  return hash.toHex();
}

// Everything a stream yields.
inline std::string drain(ov::OVIInputStreamBase* stream) {
  std::string content;
  if (!stream || !stream->isValid()) return content;
  stream->reset();
  unsigned char buffer[4096];
  for (uint64_t got; (got = stream->read(buffer, sizeof buffer)) > 0;) {
    content.append(reinterpret_cast<char*>(buffer), got);
  }
  return content;
}

// The display path of a command's record: its own when it has one, else the one the
// database gives for its stored path, else its path.
inline std::string displayOf(pv::PVFileStorage& store, const pv::PVFile& record) {
  if (!record.pathOrig.empty()) return record.pathOrig;
  std::string shown = storedDisplayText(store, pv::PVSafePath::relative(record.path));
  return shown.empty() ? record.path : shown;
}

inline std::string parentOf(const std::string& path) {
  std::string trimmed = path;
  if (!trimmed.empty() && trimmed.back() == '\\') trimmed.pop_back();
  std::size_t cut = trimmed.rfind('\\');
  return cut == std::string::npos ? std::string() : trimmed.substr(0, cut + 1);
}

inline std::string nameOf(const std::string& path) {
  std::string trimmed = path;
  if (!trimmed.empty() && trimmed.back() == '\\') trimmed.pop_back();
  std::size_t cut = trimmed.rfind('\\');
  return cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
}

// Marks the folder holding `display` changed, as a module's listener would.
inline void markParent(pv::PVFileStorage& store, const std::string& display) {
  store.updateMemdb(pv::PVSafePath::relative(parentOf(display)), std::string());
}

// The server side's executor: changes the in-memory tree and stores the outcome.
class FakeServerProcessor : public pv::cmd::PVICommandVisitor {
 public:
  FakeServerProcessor(FakeServerModule& server, pv::PVContextInstance& context,
                      const ov::fs::OVPath& root)
      : _server(server), _context(context), _root(root) {}

  // Uploads and deletions below this display folder are refused for access rights.
  std::string refusedBelow;
  // Called with the display path just before a refusal, on the dispatcher's thread.
  std::function<void(const std::string&)> onRefuse;
  // Uploads below this display folder fail as with a broken connection (or, with
  // `failingFull`, as a server without room answers); counted in `failedUploads`.
  std::string failingBelow;
  std::atomic<bool> failingFull{false};
  std::atomic<int> failedUploads{0};
  // The next uploads find their local file unreadable (removed or being replaced just
  // then): nothing is sent, and the command says it did nothing.
  std::atomic<int> unsettledUploads{0};
  // An upload reaches the server, then storing its outcome fails (a full disk under the
  // settings folder).
  std::atomic<bool> storeFailsAfterUpload{false};

  void process(const pv::cmd::PVCMoveFile& command) override {
    const pv::PVFile& record = command.file;
    const std::string from = displayOf(store(), record);
    const std::string to = parentOf(from) + nameOf(record.pathRename);
    auto tree = _server.tree();
    auto node = tree.find(from);
    if (node == tree.end()) throw PVException("no such file " + from, 0);
    pv::PVFile moved = node->second.record;
    _server.remove(from);
    pv::PVFile fresh = FakeServerModule::makeRecord(to, false);
    fresh.etag = moved.etag;
    fresh.size = moved.size;
    fresh.modified = moved.modified;
    _server.addRaw(fresh, node->second.content);
    // The row moves to its new name.
    pv::PVFile row;
    store().tryGetRecord(record, row);
    store().remove(row);
    pv::PVFile added = row;
    added.itemId = nameOf(record.pathRename);
    added.displayName = added.itemId;
    added.path = row.dir + added.itemId;
    added.pathReverse = std::string(added.path.rbegin(), added.path.rend());
    added.pathRename.clear();
    added.displayNameRename.clear();
    added.localState = pv::PVFile::ON_LOCAL;
    added.remoteState = pv::PVFile::ON_REMOTE;
    store().add(added);
    if (const auto target = pv::PVRecordPath::fromRecord(to, "path")) {
      const ov::fs::OVPath local = target->toLocal(_root);
      pv::PVFile onDisk = added;
      onDisk.absolutePath = local.toString(ov::fs::OVPath::Unix);
      pv::PVHash hash = onDisk.computeLocalHash();
      store().update(
          added, [hash](pv::PVFile& row) { row.hash = hash; }, false);
      store().updateUID(ov::fs::OVFile(local).getUID(), added);
    }
    markParent(store(), to);
  }
  // A folder given a new name in the same parent (the local rename the comparers turn
  // into a pending rename: the new name in displayName, the old one in displayNameRename).
  void process(const pv::cmd::PVCMovePath& command) override {
    const pv::PVFile& record = command.file;
    if (record.displayNameRename.empty()) throw PVException("no folder rename in the record", 0);
    const std::string to = displayOf(store(), record);
    const std::string from = parentOf(to) + record.displayNameRename + "\\";
    for (const auto& node : _server.tree()) {
      if (node.first.compare(0, from.size(), from) != 0) continue;
      const std::string moved = to + node.first.substr(from.size());
      pv::PVFile fresh = FakeServerModule::makeRecord(moved, node.second.record.isDirectory);
      fresh.etag = node.second.record.etag;
      fresh.size = node.second.record.size;
      fresh.modified = node.second.record.modified;
      fresh.collectionOwner = node.second.record.collectionOwner;
      _server.remove(node.first);
      _server.addRaw(fresh, node.second.content);
    }
    store().update(
        record,
        [](pv::PVFile& row) {
          row.localState = pv::PVFile::ON_LOCAL;
          row.remoteState = pv::PVFile::ON_REMOTE;
          row.pathRename.clear();
          row.displayNameRename.clear();
        },
        true);
    markParent(store(), to);
  }
  void process(const pv::cmd::PVCDeletePath&) override {}
  void process(const pv::cmd::PVCDeleteFile& command) override { erase(command.file, false); }
  void process(const pv::cmd::PVCUpdateFile& command, pv::cmd::PVToken) override {
    put(command.file, command.stream);
  }
  void process(const pv::cmd::PVCCreateFile& command, pv::cmd::PVToken) override {
    put(command.file, command.stream);
  }
  void process(const pv::cmd::PVCDeleteDir& command) override { erase(command.file, true); }
  void process(const pv::cmd::PVCUpdateDir&) override {}
  void process(const pv::cmd::PVCCreateDir& command) override {
    const std::string display = displayOf(store(), command.file);
    refuseBelow(display);
    requireParent(display, "mkdir");
    _server.addDirectory(display);
    store().update(
        command.file,
        [](pv::PVFile& row) {
          row.localState = pv::PVFile::ON_LOCAL;
          row.remoteState = pv::PVFile::ON_REMOTE;
        },
        true);
    markParent(store(), display);
  }

 private:
  pv::PVFileStorage& store() { return _context.files(); }

  void refuseBelow(const std::string& display) {
    if (!refusedBelow.empty() && display.compare(0, refusedBelow.size(), refusedBelow) == 0) {
      if (onRefuse) onRefuse(display);
      throw PVACLException("no access rights for " + display, 0);
    }
  }
  // As the real server answers a new item in a folder it does not hold.
  void requireParent(const std::string& display, const char* operation) {
    const std::string folder = parentOf(display);
    if (!folder.empty() && _server.tree().count(folder) == 0) {
      throw PVException(std::string(operation) + "(" + display + "): [409] Conflict", 0);
    }
  }

  void put(const pv::PVFile& record, ov::OVIInputStreamBase* stream) {
    const std::string display = displayOf(store(), record);
    refuseBelow(display);
    requireParent(display, "put");
    if (!failingBelow.empty() && display.compare(0, failingBelow.size(), failingBelow) == 0) {
      ++failedUploads;
      if (failingFull) throw PVException("put(" + display + "): [507] Insufficient Storage", 0);
      throw PVNetworkException("connection broke during the upload of " + display, 0);
    }
    if (unsettledUploads.load() > 0) {
      --unsettledUploads;
      throw pv::PVNotSettledException("cannot read the file of " + display, 0);
    }
    const std::string content = drain(stream);
    auto tree = _server.tree();
    int32_t counter = 1;
    auto old = tree.find(display);
    if (old != tree.end()) counter = old->second.record.etag.counter + 1;
    const std::string etag = "up" + std::to_string(++_uploads) + ":" + std::to_string(counter);
    pv::PVFile& added = _server.addFile(display, content, etag);
    if (storeFailsAfterUpload) throw ov::OVException("database or disk is full", 13);
    const pv::PVHash serverEtag = added.etag;
    const pv::PVHash hash(sha256Hex(content), 0);
    const int64_t size = static_cast<int64_t>(content.size());
    pv::PVFile written = store().update(
        record,
        [serverEtag, hash, size](pv::PVFile& row) {
          row.localState = pv::PVFile::ON_LOCAL;
          row.remoteState = pv::PVFile::ON_REMOTE;
          row.etag = serverEtag;
          row.hash = hash;
          row.size = size;
          row.storeState = pv::PVFile::STORE_LOCAL;
        },
        true);
    if (const auto shown = pv::PVRecordPath::fromRecord(display, "path")) {
      store().updateUID(ov::fs::OVFile(shown->toLocal(_root)).getUID(), written);
    }
    markParent(store(), display);
  }

  void erase(const pv::PVFile& record, bool directory) {
    const std::string display = displayOf(store(), record);
    refuseBelow(display);
    for (const auto& node : _server.tree()) {
      if (node.first.compare(0, display.size(), display) == 0) _server.remove(node.first);
    }
    if (directory) {
      store().removeDirectory(record);
    } else {
      store().remove(record);
    }
    markParent(store(), display);
  }

  FakeServerModule& _server;
  pv::PVContextInstance& _context;
  ov::fs::OVPath _root;
  int _uploads = 0;
};

// The local side's executor: changes the sync folder and stores the outcome. With
// placeholders switched on a server file is created as a placeholder, not downloaded.
class FakeLocalProcessor : public pv::cmd::PVILocalCommandVisitor {
 public:
  FakeLocalProcessor(pv::PVContextInstance& context, const ov::fs::OVPath& root)
      : _context(context), _root(root) {}

  bool placeholders = false;
  // Called with the display path once a download has written its first bytes (or found
  // none), before the file is placed: the test may change the disk under it there.
  std::function<void(const std::string&)> duringDownload;
  // The free bytes of the disk, when set: below the product's margin a download is
  // refused as the local module refuses it (ov::OVOutOfStorageException, code 2).
  std::function<uint64_t()> freeSpace;

  // The local place of the record path `display`; throws for one that could leave the
  // folder, as a module refuses it.
  ov::fs::OVPath localPath(const std::string& display) const {
    const std::optional<pv::PVRecordPath> path = pv::PVRecordPath::fromRecord(display, "path");
    if (!path) throw PVException("unsafe " + display, 0);
    return path->toLocal(_root);
  }

  void process(const pv::cmd::PVCMoveFile&) override {}
  void process(const pv::cmd::PVCMovePath&) override {}
  void process(const pv::cmd::PVCDeleteFile& command) override { erase(command.file); }
  void process(const pv::cmd::PVCUpdateFile& command, pv::cmd::PVToken) override {
    write(command.file, command.stream, false);
  }
  void process(const pv::cmd::PVCCreateFile& command, pv::cmd::PVToken) override {
    write(command.file, command.stream, placeholders);
  }
  void process(const pv::cmd::PVCDeleteDir& command) override { erase(command.file); }
  void process(const pv::cmd::PVCUpdateDir&) override {}
  void process(const pv::cmd::PVCCreateDir& command) override {
    const std::string display = displayOf(store(), command.file);
    const ov::fs::OVPath local = localPath(display);
    ov::fs::OVFile(local).mkdirs();
    pv::PVFile written = store().update(
        command.file, [](pv::PVFile& row) { row.localState = pv::PVFile::ON_LOCAL; }, true);
    store().updateUID(ov::fs::OVFile(local).getUID(), written);
    markParent(store(), display);
  }

 private:
  pv::PVFileStorage& store() { return _context.files(); }

  void write(const pv::PVFile& record, ov::OVIInputStreamBase* stream, bool placeholder) {
    const std::string display = displayOf(store(), record);
    const ov::fs::OVPath local = localPath(display);
    ov::fs::OVFile(local.dirPath()).mkdirs();
    pv::PVHash hash;
    if (placeholder) {
      std::string rootText = _root.toString();
      ov::fs::OVPlaceholder::instance().createPlaceholderFile(
          rootText, nameOf(display), parentOf(display), static_cast<uint64_t>(record.size));
    } else {
      const uint64_t free = freeSpace ? freeSpace() : ~uint64_t{0};
      if (free < 104857600) {
        throw ov::OVOutOfStorageException("Not enought space to download file.",
                                          static_cast<uint64_t>(record.size), free, 2);
      }
      hash = pv::PVHash(download(local.toString(ov::fs::OVPath::Unix), stream, display), 0);
    }
    const pv::PVHash etag = record.etag;
    pv::PVFile written = store().update(
        record,
        [etag, hash](pv::PVFile& row) {
          row.localState = pv::PVFile::ON_LOCAL;
          row.remoteState = pv::PVFile::ON_REMOTE;
          row.etag = etag;
          row.hash = hash;
          row.storeState = pv::PVFile::STORE_LOCAL;
        },
        true);
    store().updateUID(ov::fs::OVFile(local).getUID(), written);
    markParent(store(), display);
  }

  // Writes the stream to `target` as the local module does: into an unnamed temporary
  // file in the same folder, flushed, given a temporary name and renamed over the
  // target only when the stream ended without failing and delivered the size it
  // announced. Returns the SHA-256 of the bytes the target holds afterwards. Throws on
  // any failure (a cut transfer, a full disk, a folder removed or renamed meanwhile),
  // leaving the target as it was and no temporary file behind.
  std::string download(const std::string& target, ov::OVIInputStreamBase* stream,
                       const std::string& display) {
    if (!stream || !stream->isValid()) throw PVException("no content for " + display, 0);
    const std::filesystem::path path(target);
    // A short name: the target's own may already be as long as names can be.
    const std::filesystem::path temporary =
        path.parent_path() / (".~pvdownload" + std::to_string(++_downloads));
    struct Descriptor {
      int fd;
      ~Descriptor() {
        if (fd >= 0) ::close(fd);
      }
    } file{::open(path.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644)};
    auto fail = [&display](const std::string& what) {
      throw PVException("download of " + display + ": " + what + ": " + std::strerror(errno), 0);
    };
    if (file.fd < 0) fail("cannot create the temporary file");
    stream->reset();
    uint64_t total = 0;
    unsigned char buffer[4096];
    bool reported = false;
    for (uint64_t got; (got = stream->read(buffer, sizeof buffer)) > 0;) {
      for (uint64_t done = 0; done < got;) {
        const ssize_t wrote = ::write(file.fd, buffer + done, got - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) fail("cannot write");
        done += static_cast<uint64_t>(wrote);
      }
      total += got;
      if (!reported && duringDownload) {
        reported = true;
        duringDownload(display);
      }
    }
    if (!reported && duringDownload) duringDownload(display);
    if (::fsync(file.fd) != 0) fail("cannot flush");
    errno = 0;
    if (!stream->isValid()) fail("the transfer failed");
    if (stream->hasFixedSize() && static_cast<int64_t>(total) != stream->getFixedSize()) {
      fail("the transfer is short");
    }
    const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
    ::unlink(temporary.c_str());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      fail("cannot name the temporary file");
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
      const int error = errno;
      ::unlink(temporary.c_str());
      errno = error;
      fail("cannot place the file");
    }
    std::ifstream written(path, std::ios::binary);
    return sha256Hex(std::string(std::istreambuf_iterator<char>(written), {}));
  }

  void erase(const pv::PVFile& record) {
    const std::string display = displayOf(store(), record);
    const ov::fs::OVPath local = localPath(display);
    std::error_code ignored;
    std::filesystem::remove_all(local.toString(ov::fs::OVPath::Unix), ignored);
    if (record.isDirectory) {
      store().removeDirectory(record);
    } else {
      store().remove(record);
    }
    markParent(store(), display);
  }

  pv::PVContextInstance& _context;
  ov::fs::OVPath _root;
  int _downloads = 0;  // dispatcher thread only
};

}  // namespace pvtest
