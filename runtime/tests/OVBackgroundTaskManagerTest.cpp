/*
 * Checks the background task manager from outside: tasks are added by name with a first delay in
 * milliseconds, a scheduler thread runs them, and the value a task returns is its next delay, or
 * with -1 its removal. Tasks report back through a journal, atomics and promises, which the test
 * thread polls with waitUntil or waits for as futures. Where a call has to meet a task in the
 * middle of its run, one promise tells that the task was entered and a second one, or a sleep,
 * holds it there. Starting, stopping and joining are also tried in unusual orders and after a
 * failed start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/net/OVInternetConnectionStateNotifier.h"
#include "runtime/tests/support/OVJournal.h"
#include "runtime/tests/support/OVLogCapture.h"
#include "runtime/tests/support/OVThreadCreationFailure.h"
#include "runtime/tests/support/OVWait.h"
#include "runtime/threads/OVBackgroundTaskManager.h"

namespace {

using ov::threads::OVBackgroundTaskManager;
using ov::threads::OVSystemTime;
using namespace std::chrono_literals;
using ov::test::Journal;
using ov::test::ThreadCreationFailure;
using ov::test::waitUntil;

// Bounds the waits on futures, so that a task that never runs fails its test instead of hanging
// it.
constexpr auto kDeadline = ov::test::kWaitDeadline;

// A task that records its name and returns a fixed delay.
OVBackgroundTaskManager::Task recording(Journal& journal, const std::string& name,
                                        int32_t delayMs) {
  // The journal is held by reference and must outlive every run of the task; name and delay are
  // copied.
  return [&journal, name, delayMs](OVSystemTime) {
    journal.add(name);
    return delayMs;
  };
}

TEST(OVBackgroundTaskManagerTest, OneShotTaskRunsOnceAndIsRemoved) {
  OVBackgroundTaskManager manager;
  Journal journal;
  manager.addTask("once", recording(journal, "once", -1), 0);
  EXPECT_EQ(manager.size(), 1u);
  EXPECT_FALSE(manager.isRunning());
  manager.start();
  EXPECT_TRUE(manager.isRunning());
  // The size falls to 0 only when the scheduler has dropped the entry because of its -1, so the
  // count read next is final.
  ASSERT_TRUE(waitUntil([&] { return manager.size() == 0; }));
  EXPECT_EQ(journal.count("once"), 1u);
  manager.stop(true);
  EXPECT_FALSE(manager.isRunning());
  EXPECT_FALSE(manager.joinable());
}

TEST(OVBackgroundTaskManagerTest, PeriodicTaskRepeatsAndGetsTheWallTime) {
  OVBackgroundTaskManager manager;
  std::atomic<int> runs{0};
  std::atomic<int64_t> skewMs{0};
  manager.addTask(
      "tick",
      [&](OVSystemTime now) {
        auto wall = std::chrono::system_clock::now();
        auto skew = std::chrono::duration_cast<std::chrono::milliseconds>(wall - now).count();
        // Keeps the largest distance in either direction: a skew of -3 after one of 2 gives 3. It
        // is stored before the run is counted, so three counted runs mean three measured skews.
        skewMs = std::max<int64_t>(skewMs.load(), skew < 0 ? -skew : skew);
        ++runs;
        return 10;
      },
      0);
  manager.start();
  ASSERT_TRUE(waitUntil([&] { return runs.load() >= 3; }));
  // The counters are declared after the manager and so destroyed before it; a task that repeats
  // every 10 ms must have ended by then.
  manager.stop(true);
  EXPECT_LT(skewMs.load(), 1000);
  EXPECT_EQ(manager.size(), 1u);
}

TEST(OVBackgroundTaskManagerTest, DueTasksRunEarliestFirstThenInInsertionOrder) {
  OVBackgroundTaskManager manager;
  Journal journal;
  // Added first but due last: by insertion order alone it would lead the journal, so the expected
  // order also proves that due times are compared.
  manager.addTask("late", recording(journal, "late", -1), 150);
  manager.addTask("first", recording(journal, "first", -1), 0);
  manager.addTask("second", recording(journal, "second", -1), 0);
  manager.start();
  ASSERT_TRUE(waitUntil([&] { return manager.size() == 0; }));
  manager.stop(true);
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"first", "second", "late"}));
}

TEST(OVBackgroundTaskManagerTest, ConnectivityNotifierIsAcceptedAsATask) {
  OVBackgroundTaskManager manager;
  // Mostly a check that the notifier converts to a task. The manager is never started, so the
  // notifier does not run.
  manager.addTask("_connection_state_notifier", ov::net::OVInternetConnectionStateNotifier(), 0);
  EXPECT_EQ(manager.size(), 1u);
}

TEST(OVBackgroundTaskManagerTest, RemoveTaskRemovesEveryEntryOfThatName) {
  OVBackgroundTaskManager manager;
  Journal journal;
  // With no scheduler started, only removeTask can change the size.
  manager.addTask("dup", recording(journal, "dup", 1000), 100000);
  manager.addTask("keep", recording(journal, "keep", 1000), 100000);
  manager.addTask("dup", recording(journal, "dup", 1000), 100000);
  manager.removeTask("absent");
  // Names are compared with case: this leaves all three entries, while "dup" below takes two of
  // them at once.
  manager.removeTask("DUP");
  EXPECT_EQ(manager.size(), 3u);
  manager.removeTask("dup");
  EXPECT_EQ(manager.size(), 1u);
}

TEST(OVBackgroundTaskManagerTest, ThrowingTaskIsLoggedAndTheOthersGoOn) {
  ov::test::LogCapture log("tasks.ovlog");

  OVBackgroundTaskManager manager;
  std::atomic<int> failures{0};
  std::atomic<int> ticks{0};
  manager.addTask(
      "failing",
      [&](OVSystemTime) -> int32_t {
        ++failures;
        // The first run throws the runtime's own exception and later ones a standard one, so two
        // runs give both log lines looked for below.
        if (failures.load() == 1) throw ov::OVNetworkException("unreachable", 3);
        throw std::runtime_error("still broken");
      },
      0);
  // The comma expression counts the run and then yields 5, the next delay.
  manager.addTask(
      "ticking", [&](OVSystemTime) { return ++ticks, 5; }, 0);
  manager.start();
  // The failing task is tried again (after a second); meanwhile the other runs on.
  ASSERT_TRUE(waitUntil([&] { return failures.load() >= 2 && ticks.load() >= 20; }));
  EXPECT_TRUE(manager.isRunning());
  EXPECT_EQ(manager.size(), 2u);
  // Waits for the scheduler, so no task is still logging when the text is read.
  manager.stop(true);
  ov::internal::OVLogWin::setFile("");

  const std::string text = log.contents();
  // The 3 in brackets is the exception's second constructor argument.
  EXPECT_NE(text.find(":> Background task failing failed: OVNetworkException[3]: unreachable\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(":> Background task failing failed: still broken\n"), std::string::npos);
}

TEST(OVBackgroundTaskManagerTest, StopWithoutWaitReturnsAtOnceAndTheSchedulerEnds) {
  OVBackgroundTaskManager manager;
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  manager.addTask(
      "slow",
      [&](OVSystemTime) {
        // A promise can be set only once; returning -1 keeps the task from coming here again.
        entered.set_value();
        released.wait();
        return -1;
      },
      0);
  manager.start();
  entered.get_future().wait();
  manager.stop(false);  // returns while the task still runs
  // The flag tells whether the scheduler still lives, not whether a stop was asked for.
  EXPECT_TRUE(manager.isRunning());
  EXPECT_TRUE(manager.joinable());
  release.set_value();
  ASSERT_TRUE(waitUntil([&] { return !manager.isRunning(); }));
  // A thread that has ended stays joinable until it is joined.
  manager.join();
  EXPECT_FALSE(manager.joinable());
  // Stopping a stopped manager does nothing.
  manager.stop(true);
}

// A task that waits for an event (a long delay) runs at once when told, also when told
// while it runs; the scheduler sleeps meanwhile instead of looking by the clock.
TEST(OVBackgroundTaskManagerTest, RunNowRunsAWaitingTaskAtOnce) {
  OVBackgroundTaskManager manager;
  std::atomic<int> runs{0};
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  manager.addTask(
      "event",
      [&](OVSystemTime) {
        // Only the second run blocks; the first and third pass straight through.
        if (++runs == 2) {
          entered.set_value();
          released.wait();
        }
        // About 24.8 days in milliseconds, so a further run within the test can only come from
        // runNow.
        return INT32_MAX;
      },
      0);
  manager.start();
  ASSERT_TRUE(waitUntil([&] { return runs == 1; }));
  manager.runNow("other");  // another name: nothing
  // The count rises before the first run returns, so this call may meet a waiting task or one just
  // finishing; both must lead to a second run.
  manager.runNow("event");
  entered.get_future().wait();
  manager.runNow("event");  // while it runs: once more right after
  release.set_value();
  ASSERT_TRUE(waitUntil([&] { return runs == 3; }));
  manager.stop(true);
  // A fourth run would mean that one request was served twice.
  EXPECT_EQ(runs, 3);
}

TEST(OVBackgroundTaskManagerTest, RestartsAfterStop) {
  OVBackgroundTaskManager manager;
  std::atomic<int> runs{0};
  manager.addTask(
      "count", [&](OVSystemTime) { return ++runs, 5; }, 0);
  manager.start();
  manager.start();  // already running: nothing
  ASSERT_TRUE(waitUntil([&] { return runs.load() >= 1; }));
  manager.stop(true);
  // Read after a stop that waits, so any higher count comes from the restarted scheduler.
  int afterStop = runs.load();
  manager.start();
  ASSERT_TRUE(waitUntil([&] { return runs.load() > afterStop; }));
}

// start() right after a stop without waiting, while the scheduler is still busy with
// a task: the manager runs afterwards, it does not end with the old scheduler.
TEST(OVBackgroundTaskManagerTest, StartAfterStopWithoutWaitRunsAgain) {
  OVBackgroundTaskManager manager;
  std::promise<void> entered;
  manager.addTask(
      "slow",
      [&](OVSystemTime) {
        entered.set_value();
        // Still running when start() is called below; start() waits for its end.
        std::this_thread::sleep_for(500ms);
        return -1;
      },
      0);
  manager.start();
  entered.get_future().wait();
  manager.stop(false);
  manager.start();
  std::atomic<int> runs{0};
  manager.addTask(
      "after", [&](OVSystemTime) { return ++runs, -1; }, 0);
  EXPECT_TRUE(waitUntil([&] { return runs.load() == 1; }));
  EXPECT_TRUE(manager.isRunning());
  manager.stop(true);
  EXPECT_FALSE(manager.isRunning());
}

TEST(OVBackgroundTaskManagerTest, TaskAddedWhileRunningStartsWithoutWaitingASecond) {
  OVBackgroundTaskManager manager;
  // Started without tasks, so the scheduler is already idle when the task arrives.
  manager.start();
  std::promise<void> ran;
  auto start = std::chrono::steady_clock::now();
  manager.addTask(
      "late", [&](OVSystemTime) { return ran.set_value(), -1; }, 0);
  ASSERT_EQ(ran.get_future().wait_for(kDeadline), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
}

TEST(OVBackgroundTaskManagerTest, EmptyCallableIsNeverRunAndDoesNotSpin) {
  OVBackgroundTaskManager manager;
  manager.addTask("empty", OVBackgroundTaskManager::Task(), 0);
  std::atomic<int> runs{0};
  manager.addTask(
      "real", [&](OVSystemTime) { return ++runs, 100; }, 0);
  // Counts processor time of the whole process, the scheduler's thread included; sleeping adds
  // next to nothing.
  std::clock_t cpuBefore = std::clock();
  manager.start();
  // Four runs 100 ms apart, at about 0, 100, 200 and 300 ms.
  ASSERT_TRUE(waitUntil([&] { return runs.load() >= 4; }));
  manager.stop(true);
  double cpuSeconds = static_cast<double>(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
  // The empty task is passed over but keeps its entry.
  EXPECT_EQ(manager.size(), 2u);
  // About 300 ms of wall time; a busy scheduler would burn it all.
  EXPECT_LT(cpuSeconds, 0.2);
}

TEST(OVBackgroundTaskManagerTest, FailedThreadCreationClearsTheRunningFlag) {
  OVBackgroundTaskManager manager;
  bool armed = false;
  bool threw = false;
  bool runningAfterFailure = false;
  {
    // Confined to this block, because the start() further down needs a thread again.
    ThreadCreationFailure failure;
    armed = failure.armed();
    if (armed) {
      try {
        manager.start();
      } catch (const std::system_error&) {
        threw = true;
      }
    }
    runningAfterFailure = manager.isRunning();
  }
  // Without a provoked failure there is nothing to judge, so the test is skipped rather than
  // passed.
  if (!armed || !threw) GTEST_SKIP() << "cannot provoke a thread creation failure";
  EXPECT_FALSE(runningAfterFailure);
  EXPECT_FALSE(manager.joinable());
  std::promise<void> ran;
  manager.addTask(
      "after", [&](OVSystemTime) { return ran.set_value(), -1; }, 0);
  manager.start();
  EXPECT_EQ(ran.get_future().wait_for(kDeadline), std::future_status::ready);
}

TEST(OVBackgroundTaskManagerTest, JoinFromTheSchedulerReportsADeadlock) {
  OVBackgroundTaskManager manager;
  std::promise<std::error_code> result;
  manager.addTask(
      "self",
      [&](OVSystemTime) {
        try {
          manager.join();
          // Reached only if join() returned; the empty code then fails the comparison below
          // instead of leaving the test waiting.
          result.set_value(std::error_code());
        } catch (const std::system_error& e) {
          // Caught inside the task and handed over, since the exception is raised on the
          // scheduler's thread and not on the test's.
          result.set_value(e.code());
        }
        return -1;
      },
      0);
  manager.start();
  auto code = result.get_future();
  ASSERT_EQ(code.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(code.get(), std::errc::resource_deadlock_would_occur);
}

}  // namespace
