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
    localProcessor->freeSpace = [this] { return freeBytes.load(); };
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

  // A new pool (the previous one is stopped and destroyed first), started, waiting
  // `period` between cycles.
  void startPool(std::chrono::milliseconds period = std::chrono::milliseconds(15)) {
    pool.reset();
    pool.reset(new pv::PVDiffPool(ov::OVAutoPtr<pv::PVILocalSyncModule>(local),
                                  ov::OVAutoPtr<pv::PVISyncModule>(server), context));
    pool->setCyclePeriod(period);
    pool->setFreeSpaceProbe([this](const ov::fs::OVPath&) {
      if (failingProbes.load() > 0) {
        --failingProbes;
        throw ov::OVException("database or disk is full", 13);
      }
      return freeBytes.load();
    });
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
        quiet = (cycles[i].idle && cycles[i].queued == 0 && !cycles[i].heldForDisk) ? quiet + 1 : 0;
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
  // The cycles seen so far, and a copy of those from the `from`th on.
  std::size_t cycleCount() {
    std::lock_guard<std::mutex> lock(cycleMutex);
    return cycles.size();
  }
  std::vector<pv::PVDiffPool::Cycle> cyclesSince(std::size_t from) {
    std::lock_guard<std::mutex> lock(cycleMutex);
    if (from >= cycles.size()) return {};
    return {cycles.begin() + static_cast<std::ptrdiff_t>(from), cycles.end()};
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
  // The next so many looks at the free space fail as a store on a full disk does.
  std::atomic<int> failingProbes{0};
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
