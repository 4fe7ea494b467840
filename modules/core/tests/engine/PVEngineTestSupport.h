#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "../PVStorageTestSupport.h"
#include "PVMemoryInputStream.h"
#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVIDirectoryList.h"
#include "modules/core/src/common/PVILocalSyncModule.h"
#include "modules/core/src/common/PVISyncModule.h"
#include "modules/core/src/common/commands/PVCommands.h"
#include "modules/core/src/engine/PVLocalDirectoryList.h"
#include "modules/core/src/engine/PVSafePath.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/fs/OVDirectoryIterator.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPath.h"
#include "runtime/io/OVInputFilesStream.h"
#include "runtime/tests/support/OVTempDir.h"
#include "webdav/PVException.h"

namespace pvtest {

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

// The local module over a real folder: listings read the disk (with the context's
// ignore list), streams read its files.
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
    _blacklist = context ? context->getBlacklist() : nullptr;
  }
  ov::OVAutoPtr<pv::PVIDirectoryList> getDirectoryList(const ov::fs::OVPath& directory) override {
    ++listings;
    return ov::OVAutoPtr<pv::PVIDirectoryList>(
        new pv::PVLocalDirectoryList(_root, directory.toString(), _blacklist));
  }
  ov::OVIInputStreamBase* getInputStream(const ov::fs::OVPath& path) override {
    return new ov::OVInputFilesStream(ov::fs::OVFile(ov::fs::OVPath::join({_root, path})), true);
  }
  bool start() override { return true; }
  bool stop(bool) override { return true; }
  const ov::fs::OVPlaceholder::CallbackRegistration* getCallbackRegistration() override {
    return nullptr;
  }

  int listings = 0;

 private:
  ov::fs::OVPath _root;
  std::shared_ptr<pv::PVBlacklist> _blacklist;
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
    return (_tree[path] = Node{record, std::string()}).record;
  }
  pv::PVFile& addFile(const std::string& path, const std::string& content,
                      const std::string& etag = "e:1") {
    pv::PVFile record = makeRecord(path, false);
    record.etag.setPackedHash(etag);
    record.size = static_cast<int64_t>(content.size());
    record.modified = "2024-05-06 07:08:09";
    std::lock_guard<std::mutex> lock(_mutex);
    return (_tree[path] = Node{record, content}).record;
  }
  // Lists `parentDisplay` only when `key` is absent: a record whose own path is
  // chosen by the test (an unsafe name, say).
  void addRaw(const pv::PVFile& record, const std::string& content = std::string()) {
    std::lock_guard<std::mutex> lock(_mutex);
    _tree[record.path] = Node{record, content};
  }
  void remove(const std::string& path) {
    std::lock_guard<std::mutex> lock(_mutex);
    _tree.erase(path);
  }
  // Listing this folder (display path) raises a timeout.
  void timeOutOn(const std::string& path) {
    std::lock_guard<std::mutex> lock(_mutex);
    _timeouts.insert(path);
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
      std::string stored = _context->files().getDisplayPath2(directory).toString();
      if (!stored.empty()) display = stored;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    ++_listings;
    if (_timeouts.count(display) != 0) throw PVTimeoutException("listing timed out", 0);
    auto* list = new StaticDirectoryList(display);
    ov::OVAutoPtr<pv::PVIDirectoryList> result(list);
    if (_context) list->setBlacklist(_context->getBlacklist());  // the ignore list applies
    if (authenticationFails) throw PVAuthenticationException("wrong password", 0);
    for (const auto& node : _tree) {
      if (node.second.record.dir == display) list->add(node.second.record);
    }
    return result;
  }
  bool getDirectories(std::vector<ov::fs::OVPath>&, std::vector<ov::fs::OVPath>&,
                      std::unordered_set<std::string>&) const override {
    return true;
  }
  ov::OVIInputStreamBase* getInputStream(const ov::fs::OVPath& path, uint64_t) override {
    std::string display = path.toString();
    if (_context && !display.empty()) {
      std::string stored = _context->files().getDisplayPath2(path).toString();
      if (!stored.empty()) display = stored;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _tree.find(display);
    return new MemoryInputStream(found == _tree.end() ? std::string() : found->second.content);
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
  mutable std::mutex _mutex;
  std::map<std::string, Node> _tree;
  std::set<std::string> _timeouts;
  mutable int _listings = 0;
  ov::OVAutoPtr<pv::PVContextInstance> _context;
};

// A context over "filecache.db" in a temporary data folder, a temporary sync folder,
// and helpers to store rows the way the engine finds them: a folder's stored path is
// made of item ids, which the fixtures choose to differ from the display names.
class EngineFixture : public ::testing::Test {
 public:
  void SetUp() override {
    useSQLite();
    context = ov::OVAutoPtr<pv::PVContextInstance>(
        new pv::PVContextInstance(ov::fs::OVPath((data.native() + "/").c_str())));
    output = new RecordingQueueListener<pv::PVOutputQueue>();
    input = new RecordingQueueListener<pv::PVInputQueue>();
    context->outputQueue().stateListener = ov::OVAutoPtr<pv::PVOutputQueue::StateListener>(output);
    output->retain();
    context->inputQueue().stateListener = ov::OVAutoPtr<pv::PVInputQueue::StateListener>(input);
    input->retain();
    local = ov::OVAutoPtr<FakeLocalModule>(new FakeLocalModule(rootPath()));
    local->setContext(context);
    server = ov::OVAutoPtr<FakeServerModule>(new FakeServerModule());
  }
  void TearDown() override {
    if (output) output->release();
    if (input) input->release();
  }

  pv::PVFileStorage& store() { return context->files(); }
  // The sync folder as a directory path (runtime text).
  ov::fs::OVPath rootPath() const { return ov::fs::OVPath((root.text() + "\\").c_str()); }
  std::string rawFile() const { return data.native() + "/filecache.db"; }

  // Stores a row: `parent` is the parent's stored path ("" at the top), `itemId` the
  // item's id (a folder's ends with "\"), `name` its display name.
  pv::PVFile storeRow(const std::string& parent, const std::string& itemId, const std::string& name,
                      int local, int remote) {
    pv::PVFile row;
    row.isDirectory = !itemId.empty() && itemId.back() == '\\';
    row.path = parent + itemId;
    row.dir = parent;
    row.itemId = itemId;
    if (!parent.empty()) {
      std::size_t cut = parent.rfind('\\', parent.size() - 2);
      row.parentId = cut == std::string::npos ? parent : parent.substr(cut + 1);
    }
    row.displayName = name;
    row.pathReverse = std::string(row.path.rbegin(), row.path.rend());
    row.localState = static_cast<pv::PVFile::State>(local);
    row.remoteState = static_cast<pv::PVFile::State>(remote);
    row.storeState = pv::PVFile::STORE_LOCAL;
    if (!row.isDirectory) row.modified = "2020-01-02 03:04:05";
    store().add(row);
    return row;
  }
  // The stored row at a display path, as the view reads it (empty path when none).
  pv::PVFile row(const std::string& display) {
    return store().getFileView(pv::PVSafePath::relative(display));
  }
  // A column of the journal row at the stored path, read behind the store's back.
  std::string column(const std::string& storedPath, const std::string& name) {
    RawDatabase raw(rawFile());
    return raw.text("SELECT " + name + " FROM files_journal WHERE path = ?", {storedPath});
  }
  void setColumn(const std::string& storedPath, const std::string& name, const std::string& value) {
    RawDatabase raw(rawFile());
    raw.exec("UPDATE files_journal SET " + name + " = ? WHERE path = ?", {value, storedPath});
  }
  int64_t rowCount() {
    RawDatabase raw(rawFile());
    return raw.number("SELECT COUNT(*) FROM files_journal");
  }
  // The identity of an entry of the sync folder.
  std::string uidOf(const std::string& relative) {
    return ov::fs::OVFile(root.text(relative)).getUID();
  }

  ov::test::TempDir data;
  ov::test::TempDir root;
  ov::OVAutoPtr<pv::PVContextInstance> context;
  RecordingQueueListener<pv::PVOutputQueue>* output = nullptr;
  RecordingQueueListener<pv::PVInputQueue>* input = nullptr;
  ov::OVAutoPtr<FakeLocalModule> local;
  ov::OVAutoPtr<FakeServerModule> server;
};

}  // namespace pvtest
