#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "modules/core/src/diff/PVQueueCounter.h"
#include "modules/core/src/diff/PVQueueDispatcherBase.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVRef.h"
#include "runtime/tests/support/OVWait.h"
#include "runtime/threads/OVCancellationToken.h"
#include "webdav/PVACLException.h"
#include "webdav/PVException.h"

namespace {

using Token = ov::OVSharedPtr<ov::OVCancellationToken>;
class FakeCommand;

// Runs whatever the command asks and records the names it ran, in order.
class FakeVisitor : public ov::OVRef {
 public:
  void process(FakeCommand& command, const Token& token);

  std::vector<std::string> ran() {
    std::lock_guard<std::mutex> lock(mutex);
    return _ran;
  }

  std::mutex mutex;

 private:
  std::vector<std::string> _ran;
};

class FakeCommand : public ov::OVRef {
 public:
  using Action = std::function<void(FakeCommand&, const Token&)>;

  FakeCommand(std::string name, Action action = nullptr, std::string type = "", uint64_t size = 512)
      : name(std::move(name)), action(std::move(action)), type(std::move(type)), size(size) {}

  std::string getType() const { return type; }
  uint64_t getSize() const { return size; }
  void setSlotProgress(const std::function<void(double)>& slot) { progress = slot; }
  void emitSignalProgress(double value) const {
    if (progress) progress(value);
  }
  void accept(FakeVisitor* visitor, Token token) { visitor->process(*this, token); }
  std::vector<std::string> lanePaths() const { return paths; }

  std::string name;
  std::vector<std::string> paths;
  Action action;
  std::string type;
  uint64_t size;
  std::function<void(double)> progress;
  std::atomic<int> runs{0};
};

void FakeVisitor::process(FakeCommand& command, const Token& token) {
  ++command.runs;
  if (command.action) command.action(command, token);
  {
    std::lock_guard<std::mutex> lock(mutex);
    _ran.push_back(command.name);
  }
}

using CommandPtr = ov::OVAutoPtr<FakeCommand>;
using Dispatcher = pv::PVQueueDispatcherBase<CommandPtr, FakeVisitor>;

// Records every report of the dispatcher as "event:name".
class RecordingListener : public pv::PVQueueDispatcherStateListener<CommandPtr> {
 public:
  void commandQueued(const CommandPtr& c) override { add("queued:" + c->name); }
  void commandStarted(const CommandPtr& c) override { add("started:" + c->name); }
  void commandProgress(const CommandPtr& c, double) override { add("progress:" + c->name); }
  void commandFinished(const CommandPtr& c) override { add("finished:" + c->name); }
  void commandFailed(const CommandPtr& c) override { add("failed:" + c->name); }
  void commandDropped(const CommandPtr& c) override { add("dropped:" + c->name); }
  int64_t remainingSeconds() override { return 0; }
  int32_t pendingTransfers() override { return 0; }
  double remainingKiB() override { return 0; }
  double totalKiB() override { return 0; }
  void resetTotal() override {}
  double processedKiB() override { return 0; }

  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _events;
  }
  int count(const std::string& event) {
    int n = 0;
    for (const auto& e : events()) n += e == event ? 1 : 0;
    return n;
  }
  void note(const std::string& event) { add(event); }

 private:
  void add(const std::string& event) {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _events.push_back(event);
    }
  }
  std::mutex _mutex;
  std::vector<std::string> _events;
};

// A command that blocks until released or canceled, telling when it has started.
struct Gate {
  std::atomic<bool> entered{false};
  std::atomic<bool> open{false};
  std::atomic<bool> sawCancel{false};

  FakeCommand::Action action() {
    return [this](FakeCommand&, const Token& token) {
      entered = true;
      ov::test::waitUntil([&] { return open.load() || token->isCancellationRequested(); });
      if (token->isCancellationRequested()) {
        sawCancel = true;
        token->throwIfCancellationRequested();
      }
    };
  }
  void release() { open = true; }
};

class PVQueueDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(forwardedMutex);
      forwarded.clear();
    }
    dispatcher = new Dispatcher();
    visitor = new FakeVisitor();
    listener = new RecordingListener();
    ASSERT_TRUE(dispatcher->addVisitor("", Dispatcher::shareCounted(visitor.get())));
    dispatcher->stateListener =
        ov::OVAutoPtr<pv::PVQueueDispatcherStateListener<CommandPtr>>(listener);
    dispatcher->exceptionForwarder.setHandler([this](std::exception_ptr error) {
      std::lock_guard<std::mutex> lock(forwardedMutex);
      forwarded.push_back(error);
    });
  }
  void TearDown() override { dispatcher->stop(); }

  CommandPtr push(const std::string& name, FakeCommand::Action action = nullptr) {
    CommandPtr command(new FakeCommand(name, std::move(action)));
    dispatcher->push(command);
    return command;
  }
  // Queues `held` (blocked on `gate`) and then `next`, starts the dispatcher and waits
  // until `held` is executing.
  bool runHeld(Gate& gate, const std::string& held, const std::string& next) {
    push(held, gate.action());
    push(next);
    dispatcher->run();
    return ov::test::waitUntil([&] { return gate.entered.load(); });
  }
  bool waitRan(size_t count) {
    return ov::test::waitUntil([&] { return visitor->ran().size() >= count; });
  }
  bool waitEvent(const std::string& event, int times = 1) {
    return ov::test::waitUntil([&] { return listener->count(event) >= times; });
  }
  size_t forwardedCount() {
    std::lock_guard<std::mutex> lock(forwardedMutex);
    return forwarded.size();
  }

  ov::OVAutoPtr<Dispatcher> dispatcher;
  ov::OVAutoPtr<FakeVisitor> visitor;
  RecordingListener* listener = nullptr;  // owned by the dispatcher's stateListener
  std::mutex forwardedMutex;
  std::vector<std::exception_ptr> forwarded;
};

TEST_F(PVQueueDispatcherTest, RunsCommandsInOrderAndKeepsTheExecutingOneQueued) {
  Gate gate;
  ASSERT_TRUE(runHeld(gate, "a", "b"));
  EXPECT_EQ(dispatcher->size(), 2u);  // the executing one stays at the head
  gate.release();
  ASSERT_TRUE(waitRan(2));
  ASSERT_TRUE(waitEvent("finished:b"));
  EXPECT_EQ(dispatcher->size(), 0u);
  EXPECT_EQ(visitor->ran(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(listener->events(),
            (std::vector<std::string>{"queued:a", "queued:b", "started:a", "finished:a",
                                      "started:b", "finished:b"}));
}

TEST_F(PVQueueDispatcherTest, ProgressReachesTheListenerThroughTheCommandsSlot) {
  push("p", [](FakeCommand& c, const Token&) { c.emitSignalProgress(0.5); });
  dispatcher->run();
  ASSERT_TRUE(waitEvent("finished:p"));
  EXPECT_EQ(listener->count("progress:p"), 1);
}

// Each row: what the visitor throws, whether the command is reported failed, kept in
// the rejected list, stays queued, and whether the exception is forwarded (only the
// failures that stop the queue are).
TEST_F(PVQueueDispatcherTest, CatchTableRows) {
  struct Row {
    const char* name;
    std::function<void()> raise;
    const char* report;  // event expected for the command, "" for none
    bool rejected;
    bool forwarded;
  };
  const std::vector<Row> rows = {
      {"server-error", [] { throw PVException("refused", 5); }, "failed", false, false},
      {"network-error", [] { throw PVNetworkException("reset", 7); }, "failed", false, false},
      {"std-error", [] { throw std::runtime_error("boom"); }, "failed", false, false},
      {"not-std", [] { throw 42; }, "failed", false, false},
      {"acl", [] { throw PVACLException("no rights", 0); }, "", true, false},
      // the disk is short of space for this command: it waits for room, the queue goes on
      {"storage", [] { throw ov::OVOutOfStorageException("full", 10, 1, 2); }, "failed", false,
       false},
  };
  dispatcher->run();
  size_t expectedForwards = 0;
  size_t count = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto raise = row.raise;
    push(row.name, [raise](FakeCommand&, const Token&) { raise(); });
    push(std::string(row.name) + "-next");  // the worker goes on with the next command
    count += 2;
    ASSERT_TRUE(waitEvent("finished:" + std::string(row.name) + "-next"));
    if (*row.report) {
      EXPECT_EQ(listener->count(std::string(row.report) + ":" + row.name), 1);
    }
    EXPECT_EQ(listener->count("finished:" + std::string(row.name)), 0);
    if (row.forwarded) ++expectedForwards;
    EXPECT_EQ(forwardedCount(), expectedForwards);
    EXPECT_EQ(dispatcher->size(), 0u);
  }
  auto rejected = dispatcher->takeRejected();
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected.front().first->name, "acl");
  try {
    std::rethrow_exception(rejected.front().second);
  } catch (const PVException& error) {
    EXPECT_EQ(error.name(), "PVACLException");
    EXPECT_STREQ(error.what(), "no rights");
  }
  EXPECT_TRUE(dispatcher->takeRejected().empty());
  // The failed ones are kept, with their exceptions, for their owner to try again.
  std::vector<std::string> failed;
  for (auto& entry : dispatcher->takeFailed()) {
    failed.push_back(entry.first->name);
    EXPECT_TRUE(entry.second != nullptr);
  }
  EXPECT_EQ(failed, (std::vector<std::string>{"server-error", "network-error", "std-error",
                                              "not-std", "storage"}));
  EXPECT_TRUE(dispatcher->takeFailed().empty());
}

TEST_F(PVQueueDispatcherTest, RejectedCommandsComeBackInOrderOfRefusal) {
  for (const char* name : {"r1", "r2", "r3"})
    push(name, [](FakeCommand&, const Token&) { throw PVACLException(0); });
  push("end");
  dispatcher->run();
  ASSERT_TRUE(waitEvent("finished:end"));
  auto rejected = dispatcher->takeRejected();
  std::vector<std::string> names;
  for (auto& entry : rejected) names.push_back(entry.first->name);
  EXPECT_EQ(names, (std::vector<std::string>{"r1", "r2", "r3"}));
  EXPECT_TRUE(dispatcher->takeRejected().empty());
}

TEST_F(PVQueueDispatcherTest, CanceledCommandIsReportedFinishedAndRunsAgain) {
  push("c", [](FakeCommand& c, const Token&) {
    if (c.runs == 1) throw ov::OVOperationCanceledException(0);
  });
  dispatcher->run();
  ASSERT_TRUE(waitEvent("finished:c", 2));
  EXPECT_EQ(listener->count("started:c"), 2);
  EXPECT_EQ(forwardedCount(), 0u);
}

TEST_F(PVQueueDispatcherTest, FatalFailuresStopTheQueueAndAreForwardedOnce) {
  struct Row {
    const char* name;
    std::function<void()> raise;
  };
  const std::vector<Row> rows = {
      {"auth", [] { throw PVAuthenticationException("denied", 3); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    // The engine's handler pauses the engine from the worker thread: the queue's own
    // stops then have nothing left to do and must not throw.
    std::atomic<int> refusedStops{0};
    Dispatcher* raw = dispatcher.get();
    dispatcher->exceptionForwarder.setHandler([this, raw, &refusedStops](std::exception_ptr e) {
      for (auto stopOnce : {&Dispatcher::forceStop, &Dispatcher::stop}) {
        try {
          (raw->*stopOnce)();
        } catch (const std::system_error&) {
          ++refusedStops;
        }
      }
      std::lock_guard<std::mutex> lock(forwardedMutex);
      forwarded.push_back(e);
    });
    auto raise = row.raise;
    push(row.name, [raise](FakeCommand&, const Token&) { raise(); });
    push("after");
    dispatcher->run();
    ASSERT_TRUE(ov::test::waitUntil([&] { return forwardedCount() == 1; }));
    EXPECT_EQ(refusedStops.load(), 0);
    ASSERT_TRUE(ov::test::waitUntil([&] { return !dispatcher->isRunning(); }));
    EXPECT_EQ(dispatcher->size(), 0u);
    EXPECT_EQ(visitor->ran().size(), 0u);
    push("refused");  // a stopping queue takes nothing
    EXPECT_EQ(listener->count("queued:refused"), 0);
    EXPECT_EQ(dispatcher->size(), 0u);
    EXPECT_EQ(forwardedCount(), 1u);
    dispatcher->stop();
  }
}

// A start that comes while the worker is still ending after a fatal failure (its
// handler runs on the worker) waits for it and starts a new one: the queue is never
// left without a worker.
TEST_F(PVQueueDispatcherTest, RunWhileTheWorkerEndsAfterAFatalFailureReplacesIt) {
  std::atomic<bool> inHandler{false};
  std::atomic<bool> release{false};
  dispatcher->exceptionForwarder.setHandler([&](std::exception_ptr) {
    inHandler = true;
    ov::test::waitUntil([&] { return release.load(); }, std::chrono::seconds(60));
  });
  push("denied", [](FakeCommand&, const Token&) { throw PVAuthenticationException("no", 0); });
  dispatcher->run();
  ASSERT_TRUE(ov::test::waitUntil([&] { return inHandler.load(); }));

  std::atomic<bool> runReturned{false};
  std::thread starter([&] {
    dispatcher->run();
    runReturned = true;
  });
  // A run that waits for the ending worker does not return before the handler does;
  // the wait below then simply runs out.
  ov::test::waitUntil([&] { return runReturned.load(); }, std::chrono::seconds(2));
  release = true;
  starter.join();
  EXPECT_TRUE(dispatcher->isRunning());
  push("after");
  EXPECT_TRUE(waitEvent("finished:after"));
}

TEST_F(PVQueueDispatcherTest, MissingVisitorFailsTheCommandAndTheWorkerGoesOn) {
  ov::OVAutoPtr<Dispatcher> bare(new Dispatcher());
  auto* recorder = new RecordingListener();
  bare->stateListener = ov::OVAutoPtr<pv::PVQueueDispatcherStateListener<CommandPtr>>(recorder);
  bare->push(CommandPtr(new FakeCommand("x")));
  bare->push(CommandPtr(new FakeCommand("y")));
  bare->run();
  ASSERT_TRUE(ov::test::waitUntil([&] { return recorder->count("failed:y") == 1; }));
  EXPECT_EQ(recorder->count("failed:x"), 1);
  bare->stop();
}

TEST_F(PVQueueDispatcherTest, GentleStopDrainsTheQueueAndRefusesLaterCommands) {
  Gate gate;
  ASSERT_TRUE(runHeld(gate, "a", "b"));
  std::thread stopper([&] { dispatcher->stop(); });
  ASSERT_TRUE(ov::test::waitUntil([&] { return dispatcher->isStopping(); }));
  push("late");
  gate.release();
  stopper.join();
  EXPECT_EQ(visitor->ran(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(listener->count("queued:late"), 0);
  EXPECT_FALSE(dispatcher->isRunning());
}

TEST_F(PVQueueDispatcherTest, StopOfANeverRunDispatcherClearsTheQueue) {
  push("a");
  push("b");
  dispatcher->stop();
  EXPECT_EQ(dispatcher->size(), 0u);
  EXPECT_TRUE(dispatcher->isForced());
  EXPECT_TRUE(visitor->ran().empty());
}

TEST_F(PVQueueDispatcherTest, ForcedStopCancelsTheRunningCommandAndRunResumesTheQueue) {
  Gate gate;
  ASSERT_TRUE(runHeld(gate, "blocking", "dropped"));
  dispatcher->forceStop();  // returns only once the worker has ended
  EXPECT_TRUE(gate.sawCancel.load());
  EXPECT_FALSE(dispatcher->isRunning());
  EXPECT_EQ(dispatcher->size(), 0u);

  push("after");  // queued for the next run
  EXPECT_EQ(dispatcher->size(), 1u);
  dispatcher->run();
  ASSERT_TRUE(waitRan(1));
  EXPECT_EQ(visitor->ran(), (std::vector<std::string>{"after"}));
}

TEST_F(PVQueueDispatcherTest, StoppedDispatcherRunsAgainAfterRun) {
  dispatcher->run();
  dispatcher->stop();
  push("refused");
  EXPECT_EQ(dispatcher->size(), 0u);
  dispatcher->run();
  push("new");
  ASSERT_TRUE(waitRan(1));
  EXPECT_EQ(visitor->ran(), (std::vector<std::string>{"new"}));
}

TEST_F(PVQueueDispatcherTest, PauseHoldsCommandsBackAndResumeLetsThemRun) {
  dispatcher->run();
  dispatcher->pause();  // run() starts unpaused
  push("held");
  // Nothing starts while paused (a bounded look: the worker has had time to start it).
  EXPECT_FALSE(ov::test::waitUntil([&] { return listener->count("started:held") > 0; },
                                   std::chrono::milliseconds(200)));
  EXPECT_EQ(dispatcher->size(), 1u);
  dispatcher->resume();
  ASSERT_TRUE(waitRan(1));
}

// A producer waiting for room waits only on a queue that moves: it is let on once the
// worker has run the queue down, and at once while nothing would (never started,
// paused, stopped).
TEST_F(PVQueueDispatcherTest, AWaitForRoomEndsWhenTheQueueRunsDownOrCannotMove) {
  push("a");
  push("b");
  EXPECT_TRUE(dispatcher->waitUntilFewer(1, std::chrono::milliseconds(0)));  // no worker
  Gate gate;
  ASSERT_TRUE(runHeld(gate, "held", "c"));
  // "held" runs and "c" waits behind it: no room for a queue of fewer than two.
  EXPECT_FALSE(dispatcher->waitUntilFewer(2, std::chrono::milliseconds(50)));
  dispatcher->pause();
  EXPECT_TRUE(dispatcher->waitUntilFewer(2, std::chrono::milliseconds(0)));
  dispatcher->resume();
  EXPECT_FALSE(dispatcher->waitUntilFewer(2, std::chrono::milliseconds(50)));
  gate.release();
  EXPECT_TRUE(dispatcher->waitUntilFewer(1, std::chrono::seconds(10)));
  EXPECT_EQ(dispatcher->size(), 0u);
  Gate second;
  push("held again", second.action());
  ASSERT_TRUE(ov::test::waitUntil([&] { return second.entered.load(); }));
  EXPECT_FALSE(dispatcher->waitUntilFewer(1, std::chrono::milliseconds(50)));
  std::thread stopper([this] { dispatcher->forceStop(); });
  EXPECT_TRUE(dispatcher->waitUntilFewer(1, std::chrono::seconds(10)));
  stopper.join();
}

TEST_F(PVQueueDispatcherTest, StopsOfAPausedDispatcherReturn) {
  for (bool forced : {false, true}) {
    SCOPED_TRACE(forced ? "forceStop" : "stop");
    SetUp();
    dispatcher->run();
    dispatcher->pause();
    push("held");
    if (forced) {
      dispatcher->forceStop();
    } else {
      dispatcher->stop();
    }
    EXPECT_FALSE(dispatcher->isRunning());
    EXPECT_TRUE(visitor->ran().empty());
  }
}

TEST_F(PVQueueDispatcherTest, SecondClearInOneRunLeavesNewCommandsQueued) {
  push("a");
  dispatcher->clear();
  EXPECT_EQ(dispatcher->size(), 0u);
  push("b");
  dispatcher->clear();
  EXPECT_EQ(dispatcher->size(), 1u);
}

TEST_F(PVQueueDispatcherTest, ClearWhileACommandRunsKeepsWhatIsPushedAfterIt) {
  Gate gate;
  ASSERT_TRUE(runHeld(gate, "running", "queued"));
  dispatcher->clear();  // drops both, the executing one included
  EXPECT_EQ(dispatcher->size(), 0u);
  EXPECT_EQ(listener->count("dropped:running"), 1);
  EXPECT_EQ(listener->count("dropped:queued"), 1);
  push("pushed after the clear");
  gate.release();
  // The end of the running command removes nothing but itself.
  ASSERT_TRUE(waitRan(2));
  EXPECT_EQ(visitor->ran(), (std::vector<std::string>{"running", "pushed after the clear"}));
  ASSERT_TRUE(waitEvent("finished:pushed after the clear"));
  EXPECT_EQ(dispatcher->size(), 0u);
}

TEST_F(PVQueueDispatcherTest, RefusedForAccessRightsIsReportedDropped) {
  push("refused", [](FakeCommand&, const Token&) { throw PVACLException(0); });
  push("end");
  dispatcher->run();
  ASSERT_TRUE(waitEvent("finished:end"));
  EXPECT_EQ(listener->count("dropped:refused"), 1);
  EXPECT_EQ(listener->count("failed:refused"), 0);
}

TEST_F(PVQueueDispatcherTest, StopAndForceStopFromTwoThreadsBothReturn) {
  // The command ignores the cancellation, so both calls meet the worker still running.
  std::atomic<bool> entered{false};
  std::atomic<bool> open{false};
  push("held", [&](FakeCommand&, const Token&) {
    entered = true;
    ov::test::waitUntil([&] { return open.load(); });
  });
  dispatcher->run();
  ASSERT_TRUE(ov::test::waitUntil([&] { return entered.load(); }));

  std::atomic<int> returned{0};
  std::atomic<int> failures{0};
  auto call = [&](void (Dispatcher::*stop)()) {
    return std::thread([&, stop] {
      try {
        ((*dispatcher).*stop)();
      } catch (const std::exception&) {
        ++failures;
      }
      ++returned;
    });
  };
  std::thread gentle = call(&Dispatcher::stop);
  ASSERT_TRUE(ov::test::waitUntil([&] { return dispatcher->isStopping(); }));
  std::thread forced = call(&Dispatcher::forceStop);
  ASSERT_TRUE(ov::test::waitUntil([&] { return dispatcher->isForced(); }));
  // Neither may return while the command runs (a bounded look: a second join of the
  // same thread would fail at once).
  EXPECT_FALSE(
      ov::test::waitUntil([&] { return returned.load() > 0; }, std::chrono::milliseconds(200)));
  open = true;
  gentle.join();
  forced.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(returned.load(), 2);
  EXPECT_FALSE(dispatcher->isRunning());
  EXPECT_EQ(visitor->ran(), (std::vector<std::string>{"held"}));
}

TEST_F(PVQueueDispatcherTest, RunFromTwoThreadsStartsOneWorker) {
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    std::atomic<bool> go{false};
    auto start = [&] {
      while (!go.load()) std::this_thread::yield();
      dispatcher->run();
    };
    std::thread first(start);
    std::thread second(start);
    go = true;
    first.join();
    second.join();
    EXPECT_TRUE(dispatcher->isRunning());
    push("r" + std::to_string(round));
    dispatcher->stop();
    EXPECT_FALSE(dispatcher->isRunning());
  }
  EXPECT_EQ(visitor->ran().size(), 100u);
}

// Starts, gentle and forced stops and pushes from several threads at once: nothing
// hangs, never do two workers execute at the same time, and once the dust settles a
// started dispatcher runs what it is given. A few rounds with other seeds: a stop whose
// flag a concurrent start cleared hung about one round in a hundred, joining a worker
// that never learnt of it.
TEST_F(PVQueueDispatcherTest, RunsAndStopsFromSeveralThreadsKeepOneWorker) {
  std::atomic<int> executing{0};
  std::atomic<int> overlaps{0};
  auto work = [&](FakeCommand&, const Token&) {
    if (executing.fetch_add(1) != 0) ++overlaps;
    std::this_thread::yield();
    --executing;
  };
  auto stress = std::async(std::launch::async, [&] {
    auto caller = [&](unsigned seed) {
      std::mt19937 random(seed);
      for (int i = 0; i < 300; ++i) {
        switch (random() % 4) {
          case 0:
            dispatcher->run();
            break;
          case 1:
            dispatcher->stop();
            break;
          case 2:
            dispatcher->forceStop();
            break;
          default:
            dispatcher->push(CommandPtr(new FakeCommand("s", work)));
            break;
        }
      }
    };
    for (unsigned round = 0; round < 8; ++round) {
      std::thread first(caller, 11 + 3 * round);
      std::thread second(caller, 12 + 3 * round);
      caller(13 + 3 * round);
      first.join();
      second.join();
      dispatcher->stop();
      dispatcher->run();
    }
  });
  if (stress.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    std::cerr << "The dispatcher hangs under concurrent starts and stops" << std::endl;
    std::abort();
  }
  stress.get();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_TRUE(dispatcher->isRunning());
  push("last");
  EXPECT_TRUE(waitEvent("finished:last"));
}

TEST_F(PVQueueDispatcherTest, StopFromTheWorkerThreadIsRefused) {
  std::atomic<bool> refused{false};
  ov::OVAutoPtr<Dispatcher> self = dispatcher;
  push("self-stop", [self, &refused](FakeCommand&, const Token&) {
    try {
      self->stop();
    } catch (const std::system_error& error) {
      refused = error.code() == std::errc::resource_deadlock_would_occur;
    }
  });
  dispatcher->run();
  ASSERT_TRUE(waitRan(1));
  EXPECT_TRUE(refused.load());
  // The refused call changed nothing: a stop from here still drains and joins.
  EXPECT_FALSE(dispatcher->isStopping());
  push("after");
  dispatcher->stop();
  EXPECT_EQ(visitor->ran(), (std::vector<std::string>{"self-stop", "after"}));
  EXPECT_FALSE(dispatcher->isRunning());
}

TEST_F(PVQueueDispatcherTest, AVisitorUnderAnExistingKeyIsNotTaken) {
  ov::OVAutoPtr<FakeVisitor> other(new FakeVisitor());
  EXPECT_FALSE(dispatcher->addVisitor("", Dispatcher::shareCounted(other.get())));
  EXPECT_EQ(other->getReferenceCount(), 1u);
  EXPECT_EQ(visitor->getReferenceCount(), 2u);  // ours and the dispatcher's
}

}  // namespace

namespace {

// Commands acting on items, for the side lane: a long transfer of `size` bytes or a
// plain command.
CommandPtr onItems(const std::string& name, std::vector<std::string> paths,
                   FakeCommand::Action action = nullptr, uint64_t size = 512) {
  CommandPtr command(new FakeCommand(name, std::move(action), size > 512 ? "ud" : "", size));
  command->paths = std::move(paths);
  return command;
}

constexpr uint64_t kLong = 64 * 1024 * 1024;

// A long transfer runs on the side lane while the commands behind it go on; it stays
// queued (size) until it is done, and the dispatcher's report of it follows its end.
TEST_F(PVQueueDispatcherTest, ALongTransferRunsBesideTheOtherCommands) {
  Gate big;
  dispatcher->push(onItems("big", {"Docs/big.bin"}, big.action(), kLong));
  dispatcher->push(onItems("upload", {"Docs/new.txt"}, nullptr, 4096));
  dispatcher->push(onItems("mkdir", {"Photos"}));
  dispatcher->run();
  ASSERT_TRUE(ov::test::waitUntil([&] { return big.entered.load(); }));
  ASSERT_TRUE(waitEvent("finished:mkdir"));
  EXPECT_EQ(visitor->ran(), (std::vector<std::string>{"upload", "mkdir"}));
  EXPECT_EQ(dispatcher->size(), 1u);
  EXPECT_EQ(dispatcher->waiting(), 0u);
  EXPECT_TRUE(dispatcher->holdsPath("Docs/big.bin"));
  EXPECT_EQ(listener->count("finished:big"), 0);
  big.release();
  ASSERT_TRUE(waitEvent("finished:big"));
  ASSERT_TRUE(ov::test::waitUntil([&] { return dispatcher->size() == 0; }));
  EXPECT_FALSE(dispatcher->holdsPath("Docs/big.bin"));
}

// What acts on the side lane's item, on a folder holding it or on an item inside it
// waits for the side lane, and so does everything queued behind it; a second long
// transfer meanwhile runs on the worker itself.
TEST_F(PVQueueDispatcherTest, CommandsOnTheSideLanesItemWaitForIt) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    bool waits;
  };
  const Case cases[] = {
      {"same item", {"Docs/big.bin"}, true},
      {"its folder renamed", {"Docs", "Papers"}, true},
      {"moved onto it", {"Old/x.bin", "Docs/big.bin"}, true},
      {"a neighbour with a longer name", {"Docs/big.bin2"}, false},
      {"another folder", {"Docsx"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Gate big;
    dispatcher->push(onItems("big", {"Docs/big.bin"}, big.action(), kLong));
    dispatcher->push(onItems("probe", c.paths));
    dispatcher->push(onItems("behind", {"Other/y.txt"}));
    dispatcher->run();
    ASSERT_TRUE(ov::test::waitUntil([&] { return big.entered.load(); }));
    if (c.waits) {
      EXPECT_FALSE(ov::test::waitUntil([&] { return !visitor->ran().empty(); },
                                       std::chrono::milliseconds(200)));
      big.release();
      ASSERT_TRUE(waitRan(3));
      EXPECT_EQ(visitor->ran(), (std::vector<std::string>{"big", "probe", "behind"}));
    } else {
      ASSERT_TRUE(waitRan(2));
      EXPECT_EQ(visitor->ran(), (std::vector<std::string>{"probe", "behind"}));
      big.release();
      ASSERT_TRUE(waitRan(3));
    }
    dispatcher->stop();
  }
}

TEST_F(PVQueueDispatcherTest, ASecondLongTransferRunsOnTheWorkerMeanwhile) {
  Gate first;
  Gate second;
  dispatcher->push(onItems("first", {"a.bin"}, first.action(), kLong));
  dispatcher->push(onItems("second", {"b.bin"}, second.action(), kLong));
  dispatcher->push(onItems("after", {"c.txt"}));
  dispatcher->run();
  ASSERT_TRUE(ov::test::waitUntil([&] { return first.entered.load() && second.entered.load(); }));
  EXPECT_TRUE(visitor->ran().empty());
  second.release();
  ASSERT_TRUE(waitEvent("finished:after"));
  first.release();
  ASSERT_TRUE(waitRan(3));
  EXPECT_EQ(visitor->ran(), (std::vector<std::string>{"second", "after", "first"}));
}

// A transfer is long by the time it takes too: a small one still running on the worker
// after the aside time stops holding the queue. The commands behind it run on the side
// lane, in order, except what acts on its item (and what is queued behind that); it
// counts as the side lane's meanwhile, and it ends on the worker as usual.
TEST_F(PVQueueDispatcherTest, ASlowSmallTransferGoesAsideAndHoldsNothingElse) {
  dispatcher->setAsideAfter(std::chrono::milliseconds(100));
  Gate slow;
  dispatcher->push(onItems("slow", {"Slow/t.bin"}, slow.action(), 4096));
  dispatcher->push(onItems("upload", {"Notes/new.txt"}, nullptr, 4096));
  dispatcher->push(onItems("mkdir", {"Photos"}));
  dispatcher->push(onItems("on its item", {"Slow"}));
  dispatcher->push(onItems("behind it", {"Other/x.txt"}));
  dispatcher->run();
  ASSERT_TRUE(ov::test::waitUntil([&] { return slow.entered.load(); }));
  ASSERT_TRUE(waitEvent("finished:mkdir"));
  EXPECT_EQ(visitor->ran(), (std::vector<std::string>{"upload", "mkdir"}));
  EXPECT_FALSE(ov::test::waitUntil([&] { return visitor->ran().size() > 2; },
                                   std::chrono::milliseconds(300)));
  EXPECT_EQ(dispatcher->waiting(), 2u);  // the two that wait for its item
  EXPECT_TRUE(dispatcher->holdsPath("Slow/t.bin"));
  EXPECT_EQ(listener->count("finished:slow"), 0);
  slow.release();
  ASSERT_TRUE(waitRan(5));
  EXPECT_EQ(visitor->ran(),
            (std::vector<std::string>{"upload", "mkdir", "slow", "on its item", "behind it"}));
  ASSERT_TRUE(ov::test::waitUntil([&] { return dispatcher->size() == 0; }));
  EXPECT_FALSE(dispatcher->holdsPath("Slow/t.bin"));
  EXPECT_EQ(listener->count("failed:slow"), 0);
}

// The side lane sleeps while nothing runs: with the queue empty, and behind a command
// that is no transfer, it does not wake to look for a long transfer (a program at rest
// wakes for nothing). A transfer on the worker still goes aside in its time.
TEST_F(PVQueueDispatcherTest, TheSideLaneSleepsWhileNoTransferRuns) {
  dispatcher->setAsideAfter(std::chrono::milliseconds(100));
  Gate mkdir;
  dispatcher->push(onItems("slow mkdir", {"Slow"}, mkdir.action()));
  dispatcher->run();
  ASSERT_TRUE(ov::test::waitUntil([&] { return mkdir.entered.load(); }));
  const uint64_t behindCommand = dispatcher->sideLaneWakeups();
  EXPECT_FALSE(ov::test::waitUntil([&] { return dispatcher->sideLaneWakeups() > behindCommand; },
                                   std::chrono::milliseconds(600)));
  mkdir.release();
  ASSERT_TRUE(waitRan(1));
  ASSERT_TRUE(ov::test::waitUntil([&] { return dispatcher->size() == 0; }));
  const uint64_t atRest = dispatcher->sideLaneWakeups();
  EXPECT_FALSE(ov::test::waitUntil([&] { return dispatcher->sideLaneWakeups() > atRest; },
                                   std::chrono::milliseconds(600)));

  Gate slow;
  dispatcher->push(onItems("slow", {"Slow/t.bin"}, slow.action(), 4096));
  dispatcher->push(onItems("behind it", {"Other/x.txt"}, nullptr, 4096));
  ASSERT_TRUE(ov::test::waitUntil([&] { return slow.entered.load(); }));
  ASSERT_TRUE(waitEvent("finished:behind it"));
  slow.release();
  ASSERT_TRUE(waitRan(3));
  EXPECT_EQ(visitor->ran(), (std::vector<std::string>{"slow mkdir", "behind it", "slow"}));
}

// A command that is no content transfer holds the worker as long as it takes.
TEST_F(PVQueueDispatcherTest, ASlowCommandThatIsNoTransferStaysInFront) {
  dispatcher->setAsideAfter(std::chrono::milliseconds(50));
  Gate slow;
  dispatcher->push(onItems("slow mkdir", {"Slow"}, slow.action()));
  dispatcher->push(onItems("upload", {"Notes/new.txt"}, nullptr, 4096));
  dispatcher->run();
  ASSERT_TRUE(ov::test::waitUntil([&] { return slow.entered.load(); }));
  EXPECT_FALSE(
      ov::test::waitUntil([&] { return !visitor->ran().empty(); }, std::chrono::milliseconds(400)));
  EXPECT_EQ(dispatcher->waiting(), 2u);
  slow.release();
  ASSERT_TRUE(waitRan(2));
  EXPECT_EQ(visitor->ran(), (std::vector<std::string>{"slow mkdir", "upload"}));
}

// Stops end the side lane too: a forced stop cancels its transfer, which runs again
// after the next run when it was not cleared; a gentle stop lets it finish.
TEST_F(PVQueueDispatcherTest, StopsEndTheSideLane) {
  Gate big;
  dispatcher->push(onItems("big", {"big.bin"}, big.action(), kLong));
  dispatcher->push(onItems("small", {"small.txt"}));
  dispatcher->run();
  ASSERT_TRUE(ov::test::waitUntil([&] { return big.entered.load(); }));
  ASSERT_TRUE(waitRan(1));
  dispatcher->forceStop();
  EXPECT_TRUE(big.sawCancel.load());
  EXPECT_FALSE(dispatcher->isRunning());
  EXPECT_EQ(dispatcher->size(), 0u);

  Gate again;
  dispatcher->push(onItems("again", {"big.bin"}, again.action(), kLong));
  dispatcher->run();
  ASSERT_TRUE(ov::test::waitUntil([&] { return again.entered.load(); }));
  std::thread opener([&again] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    again.release();
  });
  dispatcher->stop();  // waits for the side lane's transfer
  opener.join();
  EXPECT_EQ(visitor->ran(), (std::vector<std::string>{"small", "again"}));
  EXPECT_EQ(listener->count("finished:again"), 1);
  EXPECT_FALSE(dispatcher->isRunning());
}

// Two commands running at once: the counter takes what both have moved off what is
// left, and each one's end counts it out.
TEST(PVQueueDispatcherCounterTest, TwoLanesKeepTheFiguresRight) {
  using Counter = pv::PVQueueCounter<Dispatcher>;
  ov::OVAutoPtr<Dispatcher> dispatcher(new Dispatcher());
  ov::OVAutoPtr<FakeVisitor> visitor(new FakeVisitor());
  dispatcher->addVisitor("", Dispatcher::shareCounted(visitor.get()));
  ov::OVAutoPtr<Counter> counter(new Counter());
  dispatcher->stateListener =
      ov::OVAutoPtr<pv::PVQueueDispatcherStateListener<CommandPtr>>(counter);
  dispatcher->setSideLaneBytes(8192);

  Gate big;
  Gate small;
  auto halfway = [](Gate& gate) {
    return [&gate](FakeCommand& c, const Token& token) {
      c.emitSignalProgress(0.5);
      gate.action()(c, token);
    };
  };
  dispatcher->push(onItems("big", {"big.bin"}, halfway(big), 16384));
  dispatcher->push(onItems("small", {"small.bin"}, halfway(small), 4096));
  dispatcher->run();
  ASSERT_TRUE(ov::test::waitUntil([&] { return big.entered.load() && small.entered.load(); }));
  EXPECT_EQ(counter->pendingTransfers(), 2);
  EXPECT_EQ(counter->remainingKiB(), 10.0);  // 20 KiB less 8 + 2 moved
  small.release();
  ASSERT_TRUE(ov::test::waitUntil([&] { return counter->pendingTransfers() == 1; }));
  EXPECT_EQ(counter->remainingKiB(), 8.0);
  big.release();
  ASSERT_TRUE(ov::test::waitUntil([&] { return dispatcher->size() == 0; }));
  EXPECT_EQ(counter->pendingTransfers(), 0);
  EXPECT_EQ(counter->remainingKiB(), 0.0);
  EXPECT_EQ(counter->processedKiB(), counter->totalKiB());
  dispatcher->stop();
}

TEST(PVQueueDispatcherLifetimeTest, ReleasingARunningDispatcherEndsAndJoinsItsWorker) {
  ov::OVAutoPtr<Dispatcher> dispatcher(new Dispatcher());
  ov::OVAutoPtr<FakeVisitor> visitor(new FakeVisitor());
  dispatcher->addVisitor("", Dispatcher::shareCounted(visitor.get()));
  dispatcher->run();
  dispatcher->push(CommandPtr(new FakeCommand("only")));
  ASSERT_TRUE(ov::test::waitUntil([&] { return visitor->ran().size() == 1; }));
  dispatcher = nullptr;  // the idle worker is woken and joined; nothing hangs
  EXPECT_EQ(visitor->getReferenceCount(), 1u);
}

TEST(PVQueueDispatcherCounterTest, ForcedStopLeavesTheCounterIdle) {
  using Counter = pv::PVQueueCounter<Dispatcher>;
  ov::OVAutoPtr<Dispatcher> dispatcher(new Dispatcher());
  ov::OVAutoPtr<FakeVisitor> visitor(new FakeVisitor());
  dispatcher->addVisitor("", Dispatcher::shareCounted(visitor.get()));
  ov::OVAutoPtr<Counter> counter(new Counter());
  dispatcher->stateListener =
      ov::OVAutoPtr<pv::PVQueueDispatcherStateListener<CommandPtr>>(counter);

  Gate gate;
  dispatcher->push(CommandPtr(new FakeCommand("held", gate.action(), "ud", 4096)));
  dispatcher->push(CommandPtr(new FakeCommand(
      "refused", [](FakeCommand&, const Token&) { throw PVACLException(0); }, "ud", 2048)));
  dispatcher->run();
  ASSERT_TRUE(ov::test::waitUntil([&] { return gate.entered.load(); }));
  gate.release();
  ASSERT_TRUE(ov::test::waitUntil([&] { return dispatcher->size() == 0; }));
  EXPECT_EQ(dispatcher->takeRejected().size(), 1u);
  // The refused command left the queue without finishing: it is no longer pending.
  ASSERT_TRUE(ov::test::waitUntil([&] { return counter->pendingTransfers() == 0; }));
  EXPECT_EQ(counter->remainingKiB(), 0.0);

  Gate second;
  dispatcher->push(CommandPtr(new FakeCommand("blocking", second.action(), "ud", 8192)));
  dispatcher->push(CommandPtr(new FakeCommand("dropped", nullptr, "ud", 1024)));
  dispatcher->push(CommandPtr(new FakeCommand("dropped too")));
  ASSERT_TRUE(ov::test::waitUntil([&] { return second.entered.load(); }));
  dispatcher->forceStop();
  EXPECT_EQ(dispatcher->size(), 0u);
  EXPECT_EQ(counter->pendingTransfers(), 0);
  EXPECT_EQ(counter->remainingKiB(), 0.0);
  EXPECT_EQ(counter->processedKiB(), counter->totalKiB());
  dispatcher->stop();
}

// A visitor that takes batches: its commit is noted among the listener's events, and
// fails with "storeFails".
class BatchVisitor : public ov::OVRef {
 public:
  void process(FakeCommand& command, const Token& token) { inner.process(command, token); }
  bool batches() const { return true; }
  void beginBatch() { note("begin"); }
  void endBatch() {
    if (storeFails) {
      note("store failed");
      throw std::runtime_error("disk I/O error");
    }
    note("commit");
  }
  void note(const std::string& event) {
    if (listener) listener->note("started:<" + event + ">");
  }

  FakeVisitor inner;
  RecordingListener* listener = nullptr;
  std::atomic<bool> storeFails{false};
};

class BatchCommand : public FakeCommand {
 public:
  using FakeCommand::FakeCommand;
  void accept(BatchVisitor* visitor, Token token) { visitor->process(*this, token); }
};

using BatchPtr = ov::OVAutoPtr<BatchCommand>;
using BatchDispatcher = pv::PVQueueDispatcherBase<BatchPtr, BatchVisitor>;

class BatchListener : public pv::PVQueueDispatcherStateListener<BatchPtr> {
 public:
  explicit BatchListener(RecordingListener& events) : events(events) {}
  void commandQueued(const BatchPtr&) override {}
  void commandStarted(const BatchPtr& c) override { events.note("started:" + c->name); }
  void commandProgress(const BatchPtr&, double) override {}
  void commandFinished(const BatchPtr& c) override { events.note("finished:" + c->name); }
  void commandFailed(const BatchPtr& c) override { events.note("failed:" + c->name); }
  void commandDropped(const BatchPtr& c) override { events.note("dropped:" + c->name); }
  int64_t remainingSeconds() override { return 0; }
  int32_t pendingTransfers() override { return 0; }
  double remainingKiB() override { return 0; }
  double totalKiB() override { return 0; }
  void resetTotal() override {}
  double processedKiB() override { return 0; }
  RecordingListener& events;
};

// Commands ready one after the other run in one batch: they stay queued (and are not
// reported done) until the batch's store has committed, then are reported in order. A
// failing command first has the batch before it stored; a failed commit reports the
// batch's commands failed, never done.
TEST(PVQueueDispatcherBatchTest, CommandsAreReportedDoneOnlyAfterTheirBatchIsStored) {
  struct Case {
    const char* name;
    bool storeFails;
    bool secondThrows;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {"stored",
       false,
       false,
       {"started:a", "started:<begin>", "started:b", "started:c", "started:<commit>", "finished:a",
        "finished:b", "finished:c"}},
      {"failure in the batch",
       false,
       true,
       {"started:a", "started:<begin>", "started:b", "started:<commit>", "finished:a", "failed:b",
        "started:c", "started:<begin>", "started:<commit>", "finished:c"}},
      {"commit fails",
       true,
       false,
       {"started:a", "started:<begin>", "started:b", "started:c", "started:<store failed>",
        "failed:a", "failed:b", "failed:c"}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    RecordingListener events;
    ov::OVAutoPtr<BatchDispatcher> dispatcher(new BatchDispatcher());
    ov::OVAutoPtr<BatchVisitor> visitor(new BatchVisitor());
    visitor->listener = &events;
    visitor->storeFails = row.storeFails;
    dispatcher->addVisitor("", BatchDispatcher::shareCounted(visitor.get()));
    dispatcher->stateListener =
        ov::OVAutoPtr<pv::PVQueueDispatcherStateListener<BatchPtr>>(new BatchListener(events));
    // While a batch's command runs, those run before it are still queued.
    std::vector<uint64_t> sizes;
    auto sizeSeen = [&](FakeCommand&, const Token&) { sizes.push_back(dispatcher->size()); };
    const bool throws = row.secondThrows;
    dispatcher->push(BatchPtr(new BatchCommand("a", sizeSeen)));
    dispatcher->push(BatchPtr(new BatchCommand("b", [&, throws](FakeCommand& c, const Token& t) {
      sizeSeen(c, t);
      if (throws) throw std::runtime_error("boom");
    })));
    dispatcher->push(BatchPtr(new BatchCommand("c", sizeSeen)));
    dispatcher->run();
    ASSERT_TRUE(ov::test::waitUntil([&] { return dispatcher->size() == 0; }));
    dispatcher->stop();
    EXPECT_EQ(events.events(), row.events);
    EXPECT_EQ(sizes, (std::vector<uint64_t>{3, 3, row.secondThrows ? 1u : 3u}));
    EXPECT_EQ(dispatcher->takeFailed().size(), row.storeFails ? 3u : row.secondThrows ? 1u : 0u);
  }
}

// A stop while a batch is open stores it before the worker ends.
TEST(PVQueueDispatcherBatchTest, AStopStoresTheOpenBatch) {
  RecordingListener events;
  ov::OVAutoPtr<BatchDispatcher> dispatcher(new BatchDispatcher());
  ov::OVAutoPtr<BatchVisitor> visitor(new BatchVisitor());
  visitor->listener = &events;
  dispatcher->addVisitor("", BatchDispatcher::shareCounted(visitor.get()));
  dispatcher->stateListener =
      ov::OVAutoPtr<pv::PVQueueDispatcherStateListener<BatchPtr>>(new BatchListener(events));
  Gate gate;
  dispatcher->push(BatchPtr(new BatchCommand("a")));
  dispatcher->push(BatchPtr(new BatchCommand("held", gate.action())));
  dispatcher->run();
  ASSERT_TRUE(ov::test::waitUntil([&] { return gate.entered.load(); }));
  EXPECT_EQ(events.count("finished:a"), 0);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.release();
  });
  dispatcher->stop();
  release.join();
  EXPECT_EQ(events.events(),
            (std::vector<std::string>{"started:a", "started:<begin>", "started:held",
                                      "started:<commit>", "finished:a", "finished:held"}));
}

}  // namespace
