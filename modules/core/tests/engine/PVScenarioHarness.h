#pragma once

// The scenario harness: the real engine (PVDiffPool) over a temporary sync folder and a
// real "filecache.db", against an in-memory server (FakeServerModule) and a local module
// over the real folder (FakeLocalModule), whose command processors do the real work the
// modules will do: they write the disk or the server tree, store the rows (states 1/2
// with etag, SHA-256 and identity, or remove them) and mark the parent folder changed.
// A recording listener keeps the notices and progress calls; recording queue listeners
// keep the order of the commands on each queue.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "PVEngineTestSupport.h"
#include "modules/core/src/common/PVIContextNotificationListener.h"
#include "modules/core/src/common/commands/PVCommands.h"
#include "modules/core/src/common/commands/PVICommandVisitor.h"
#include "modules/core/src/common/commands/PVILocalCommandVisitor.h"
#include "modules/core/src/engine/PVDiffPool.h"
#include "runtime/base/OVException.h"
#include "runtime/crypto/OVDigest.h"
#include "runtime/crypto/OVHash.h"
#include "runtime/fs/OVPlaceholder.h"
#include "webdav/PVException.h"

namespace pvtest {

// The server's refusal for lack of access rights, as the dispatcher recognises it.
// Implemented in PVScenarioHarness.cpp.
OV_DECLARE_EXCEPTION(, PVACLException, PVException)

// Records what the engine tells the shell. Thread-safe.
class RecordingListener : public pv::PVIContextNotificationListener {
 public:
  void notify(int level, const std::string& message) override {
    add("notify " + std::to_string(level) + " " + message);
  }
  void onProgressStarted() override { add("started"); }
  void onProgressChanged(double, const pv::PVQueueProgress&, const pv::PVQueueProgress&) override {
    std::lock_guard<std::mutex> lock(_mutex);
    ++_progressChanges;
  }
  void onProgressFinished() override { add("finished"); }
  void onInternetConnectionChanged(bool) override {}
  void offerCallback(std::function<void()>) override {}
  void onNetworkChanged(bool) override {}
  void onRuntimeStarting() override {}
  void onRuntimeStarted() override {}
  void onRuntimeSuspending() override {}
  void onRuntimeSuspended() override {}
  void onItemBegin(const pv::PVFile&) override {}
  void onItemProgress(const pv::PVFile&, double) override {}
  void onItemEnd(const pv::PVFile&) override {}
  void onItemChanged(const pv::PVFile&) override {}
  void onItemDeleted(const pv::PVFile& file) override { add("deleted " + file.path); }
  void onDirectoryCreated(const pv::PVFile&) override {}
  void onDirectoryUpdated(const pv::PVFile&) override {}
  void onDirectoryDeleted(const pv::PVFile& file) override { add("dir deleted " + file.path); }
  bool askSyncSharedDirectory(const ov::fs::OVPath&, const std::string&) override { return true; }
  int solveRootDeletion(std::map<std::string, int>&) override { return 0; }
  void onException(std::exception_ptr) override {}
  bool fatalError(const std::string& title, const std::string& message) override {
    add("fatal " + title + ": " + message);
    return true;
  }
  void quitApplication() override {}
  void restartApplication() override {}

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
  std::string shown = store.getDisplayPath2(pv::PVSafePath::relative(record.path)).toString();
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
    ov::fs::OVPath local;
    if (pv::PVSafePath::join(_root, to, local)) {
      pv::PVFile onDisk = added;
      onDisk.absolutePath = local.toString(ov::fs::OVPath::Unix);
      pv::PVHash hash = onDisk.computeLocalHash();
      store().update(
          added, [hash](pv::PVFile& row) { row.hash = hash; }, false);
      store().updateUID(ov::fs::OVFile(local).getUID(), added);
    }
    markParent(store(), to);
  }
  void process(const pv::cmd::PVCMovePath&) override {
    throw PVException("folder moves are not served by this server", 0);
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
      throw PVACLException("no access rights for " + display, 0);
    }
  }

  void put(const pv::PVFile& record, ov::OVIInputStreamBase* stream) {
    const std::string display = displayOf(store(), record);
    refuseBelow(display);
    const std::string content = drain(stream);
    auto tree = _server.tree();
    int32_t counter = 1;
    auto old = tree.find(display);
    if (old != tree.end()) counter = old->second.record.etag.counter + 1;
    const std::string etag = "up" + std::to_string(++_uploads) + ":" + std::to_string(counter);
    pv::PVFile& added = _server.addFile(display, content, etag);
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
    ov::fs::OVPath local;
    if (pv::PVSafePath::join(_root, display, local)) {
      store().updateUID(ov::fs::OVFile(local).getUID(), written);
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
    ov::fs::OVPath local;
    if (!pv::PVSafePath::join(_root, display, local)) throw PVException("unsafe " + display, 0);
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
    ov::fs::OVPath local;
    if (!pv::PVSafePath::join(_root, display, local)) throw PVException("unsafe " + display, 0);
    ov::fs::OVFile(local.dirPath()).mkdirs();
    std::string content;
    if (placeholder) {
      std::string rootText = _root.toString();
      ov::fs::OVPlaceholder::instance().createPlaceholderFile(
          rootText, nameOf(display), parentOf(display), static_cast<uint64_t>(record.size));
    } else {
      content = drain(stream);
      std::ofstream out(local.toString(ov::fs::OVPath::Unix), std::ios::binary | std::ios::trunc);
      out << content;
    }
    const pv::PVHash etag = record.etag;
    const pv::PVHash hash(placeholder ? std::string() : sha256Hex(content), 0);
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

  void erase(const pv::PVFile& record) {
    const std::string display = displayOf(store(), record);
    ov::fs::OVPath local;
    if (!pv::PVSafePath::join(_root, display, local)) throw PVException("unsafe " + display, 0);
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
};

// One scenario: the fixture's context, modules and folders, the two processors on
// running queues, a recording listener and the pool, with a short cycle period.
class ScenarioFixture : public EngineFixture {
 public:
  using Commands = std::vector<std::string>;

  void SetUp() override {
    EngineFixture::SetUp();
    listener = new RecordingListener();
    context->setNotificationListener(ov::OVAutoPtr<pv::PVIContextNotificationListener>(listener));
    listener->retain();
    server->setContext(context);
    serverProcessor = std::make_shared<FakeServerProcessor>(*server, *context, rootPath());
    localProcessor = std::make_shared<FakeLocalProcessor>(*context, rootPath());
    context->outputQueue().addVisitor("", serverProcessor);
    context->inputQueue().addVisitor("", localProcessor);
    ov::fs::OVPlaceholder::instance().setAccess(true);
    context->start();
  }

  void TearDown() override {
    pool.reset();
    context->forceStopAndClear();
    if (registered) {
      ov::fs::OVPlaceholder::instance().disconnect();
      ov::fs::OVPlaceholder::instance().rootUnregistration(rootPath().toString());
    }
    ov::fs::OVPlaceholder::instance().setAccess(true);
    if (listener) listener->release();
    EngineFixture::TearDown();
  }

  // Registers the sync folder, so that placeholders are made.
  void usePlaceholders() {
    static ov::platform::cloudfiles::OVCfCallbackRegistration table[] = {
        {ov::platform::cloudfiles::OVCfCallbackType::None, nullptr}};
    ASSERT_TRUE(
        ov::fs::OVPlaceholder::instance().rootRegistration(rootPath().toString(), "alice", table));
    registered = true;
    localProcessor->placeholders = true;
  }
  // Placeholders off: the folder is not registered and nothing is converted.
  void withoutPlaceholders() { ov::fs::OVPlaceholder::instance().setAccess(false); }

  // A new pool (the previous one is stopped and destroyed first), started.
  void startPool() {
    pool.reset();
    pool.reset(new pv::PVDiffPool(ov::OVAutoPtr<pv::PVILocalSyncModule>(local),
                                  ov::OVAutoPtr<pv::PVISyncModule>(server), context));
    pool->setCyclePeriod(std::chrono::milliseconds(15));
    pool->setFreeSpaceProbe([this](const ov::fs::OVPath&) { return freeBytes.load(); });
    pool->exceptionHandler.setHandler([this](std::exception_ptr error) {
      {
        std::lock_guard<std::mutex> lock(cycleMutex);
        failures.push_back(error);
      }
      if (onFailure) onFailure(error);
      cycleChanged.notify_all();
    });
    pool->cycleObserver = [this](const pv::PVDiffPool::Cycle& cycle) {
      std::lock_guard<std::mutex> lock(cycleMutex);
      cycles.push_back(cycle);
      cycleChanged.notify_all();
    };
    pool->start();
  }

  // Waits until both queues are empty and two idle cycles in a row queued nothing,
  // counting only cycles after the call. False after `timeout`.
  bool waitConverged(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(cycleMutex);
    const std::size_t from = cycles.size();
    return cycleChanged.wait_for(lock, timeout, [&] {
      std::size_t quiet = 0;
      for (std::size_t i = from; i < cycles.size(); ++i) {
        quiet = (cycles[i].idle && cycles[i].queued == 0) ? quiet + 1 : 0;
      }
      return quiet >= 2 && context->inputQueue().size() == 0 && context->outputQueue().size() == 0;
    });
  }
  // Waits until at least `count` more cycles ran.
  bool waitCycles(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(cycleMutex);
    const std::size_t from = cycles.size();
    return cycleChanged.wait_for(lock, timeout, [&] { return cycles.size() >= from + count; });
  }
  std::size_t failureCount() {
    std::lock_guard<std::mutex> lock(cycleMutex);
    return failures.size();
  }

  // Marks a local folder changed, as the directory watcher would.
  void markLocal(const std::string& displayFolder) {
    store().updateMemdb(pv::PVSafePath::relative(displayFolder), std::string());
  }

  // The commands queued since the last call (or since the start).
  Commands newOutput() { return since(output->queued(), seenOutput); }
  Commands newInput() { return since(input->queued(), seenInput); }
  void resetSeen() {
    seenOutput = 0;
    seenInput = 0;
  }

  std::string serverContent(const std::string& display) {
    auto tree = server->tree();
    auto found = tree.find(display);
    return found == tree.end() ? std::string("<absent>") : found->second.content;
  }

  RecordingListener* listener = nullptr;
  std::shared_ptr<FakeServerProcessor> serverProcessor;
  std::shared_ptr<FakeLocalProcessor> localProcessor;
  std::unique_ptr<pv::PVDiffPool> pool;
  std::atomic<uint64_t> freeBytes{uint64_t{1} << 40};
  std::function<void(std::exception_ptr)> onFailure;
  bool registered = false;

  std::mutex cycleMutex;
  std::condition_variable cycleChanged;
  std::vector<pv::PVDiffPool::Cycle> cycles;
  std::vector<std::exception_ptr> failures;

 private:
  static Commands since(const Commands& all, std::size_t& seen) {
    Commands fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())),
                   all.end());
    seen = all.size();
    return fresh;
  }
  std::size_t seenOutput = 0;
  std::size_t seenInput = 0;
};

}  // namespace pvtest
