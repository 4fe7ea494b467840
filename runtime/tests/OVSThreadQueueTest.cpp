/*
 * Checks a task queue with one worker thread: the order tasks run in, how results and exceptions
 * reach futures, and what start, stop, clear and destruction do to running and waiting tasks.
 * Several tests park the worker inside a gate task, wait until it has entered, arrange the queue
 * behind it and then release it, which makes the order deterministic. A dropped task is recognised
 * by the broken promise in its future. Waits for an expected event have a deadline, so a lost task
 * fails the test instead of hanging it.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "runtime/threads/OVSThreadQueue.h"

namespace {

using ov::threads::OVSThreadQueue;
using namespace std::chrono_literals;

// Upper limit for events that should happen; a passing test does not wait this long.
constexpr auto kDeadline = 10s;

// Records the order in which tasks ran.
class Journal {
 public:
  void add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(_mutex);
    _entries.push_back(entry);
  }
  // Returns a copy made under the lock, so the caller can compare it while the worker may still be
  // adding.
  std::vector<std::string> entries() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _entries;
  }

 private:
  std::mutex _mutex;
  std::vector<std::string> _entries;
};

// A task that blocks the worker until released, so that the queue behind it can
// be arranged while it waits.
struct Gate {
  // A promise can be set once, so a gate serves a single run of its task.
  std::promise<void> entered;
  std::promise<void> release;
  // Must stay declared after release, because members are initialised in declaration order and
  // this one takes its future from release.
  std::shared_future<void> released = release.get_future().share();

  // The task holds a pointer to this gate, which therefore has to outlive the task's run.
  std::function<void()> task() {
    return [this] {
      entered.set_value();
      released.wait();
    };
  }
};

// Leaves the future unconsumed, so the caller can still call get() on it.
template <class T>
bool ready(std::future<T>& future) {
  return future.wait_for(kDeadline) == std::future_status::ready;
}

// Destroying a task that never ran abandons its promise, which makes the future ready with
// broken_promise. A timeout or a delivered value gives false. The call to get() consumes the
// future, so ask once per future.
template <class T>
bool brokenPromise(std::future<T>& future) {
  if (!ready(future)) return false;
  try {
    future.get();
  } catch (const std::future_error& e) {
    return e.code() == std::future_errc::broken_promise;
  }
  return false;
}

// Polls for states that no future announces, such as the worker having ended.
bool waitUntil(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(OVSThreadQueueTest, PushRunsInOrderAndReturnsResults) {
  OVSThreadQueue queue;
  queue.start();
  Journal journal;
  auto a = queue.push([&journal] { journal.add("a"); });
  auto b = queue.push(
      [&journal](int x, const std::string& y) {
        journal.add("b");
        return y + std::to_string(x);
      },
      7, std::string("n"));
  auto c = queue.push([&journal] { journal.add("c"); });
  // With one worker and c queued last, c being ready means a and b have finished too.
  ASSERT_TRUE(ready(c));
  EXPECT_EQ(b.get(), "n7");
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(OVSThreadQueueTest, PushFrontWithArgumentsJumpsTheQueueButOneArgumentFormAppends) {
  OVSThreadQueue queue;
  queue.start();
  Journal journal;
  Gate gate;
  queue.push_front(gate.task());  // one-argument form: no future, appended
  // Once the gate task is running it is no longer in the queue, so what follows is ordered only
  // among itself.
  gate.entered.get_future().wait();

  auto b = queue.push([&journal] { journal.add("b"); });
  auto c = queue.push([&journal] { journal.add("c"); });
  // The extra argument selects the form that inserts at the head: b, c becomes front, b, c. The
  // next call has no argument and so lands behind c.
  auto front = queue.push_front([&journal](const char* name) { journal.add(name); }, "front");
  queue.push_front([&journal] { journal.add("back"); });
  auto last = queue.push([&journal] { journal.add("last"); });
  gate.release.set_value();

  ASSERT_TRUE(ready(last));
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"front", "b", "c", "back", "last"}));
}

TEST(OVSThreadQueueTest, ThrowingTasksDoNotEndTheWorker) {
  OVSThreadQueue queue;
  queue.start();
  auto failing = queue.push([]() -> int { throw std::runtime_error("boom"); });
  queue.push_front([] { throw 42; });  // swallowed by the worker
  // Runs only if the worker survived both exceptions, the one stored in a future and the one with
  // no future to carry it.
  auto after = queue.push([] { return 5; });
  ASSERT_TRUE(ready(failing));
  EXPECT_THROW(failing.get(), std::runtime_error);
  ASSERT_TRUE(ready(after));
  EXPECT_EQ(after.get(), 5);
  EXPECT_TRUE(queue.isRunning());
}

TEST(OVSThreadQueueTest, StopWithWaitFinishesTheCurrentTaskAndDropsTheRest) {
  OVSThreadQueue queue;
  queue.start();
  Gate gate;
  std::atomic<bool> longTaskDone{false};
  auto running = queue.push([&gate, &longTaskDone] {
    gate.entered.set_value();
    gate.released.wait();
    longTaskDone = true;
  });
  gate.entered.get_future().wait();
  std::atomic<bool> droppedRan{false};
  auto dropped1 = queue.push([&droppedRan] { droppedRan = true; });
  // Sits at the head of the queue, yet is dropped like the other: stop spares only the task
  // already running.
  auto dropped2 = queue.push_front([&droppedRan](int) { droppedRan = true; }, 1);

  // A waiting stop blocks its caller, so it gets its own thread and this one stays free to open
  // the gate.
  auto stopper = std::async(std::launch::async, [&queue] { queue.stop(true); });
  // stop must wait for the running task.
  EXPECT_EQ(stopper.wait_for(50ms), std::future_status::timeout);
  gate.release.set_value();
  ASSERT_EQ(stopper.wait_for(kDeadline), std::future_status::ready);
  // Rethrows here whatever stop may have thrown on the other thread.
  stopper.get();

  EXPECT_TRUE(longTaskDone);
  EXPECT_NO_THROW(running.get());
  EXPECT_TRUE(brokenPromise(dropped1));
  EXPECT_TRUE(brokenPromise(dropped2));
  EXPECT_FALSE(droppedRan);
  EXPECT_FALSE(queue.isRunning());
}

TEST(OVSThreadQueueTest, TasksQueuedBeforeTheFirstStartAreDropped) {
  OVSThreadQueue queue;
  auto early = queue.push([] { return 1; });
  queue.start();
  // The first start empties the queue, whereas a task pushed after a stop survives the next start.
  EXPECT_TRUE(brokenPromise(early));
  auto later = queue.push([] { return 2; });
  ASSERT_TRUE(ready(later));
  EXPECT_EQ(later.get(), 2);
}

TEST(OVSThreadQueueTest, TaskPushedWhileStoppedRunsAfterTheNextStart) {
  OVSThreadQueue queue;
  queue.start();
  queue.stop(false);
  auto pending = queue.push([] { return 3; });
  // A timeout shows the task was neither run nor dropped, since a broken promise would also make
  // the future ready.
  EXPECT_EQ(pending.wait_for(20ms), std::future_status::timeout);
  queue.start();
  ASSERT_TRUE(ready(pending));
  EXPECT_EQ(pending.get(), 3);
  EXPECT_TRUE(queue.isRunning());
}

TEST(OVSThreadQueueTest, StopWithoutWaitDropsQueuedTasksAndLetsTheCurrentOneFinish) {
  OVSThreadQueue queue;
  queue.start();
  Gate gate;
  auto running = queue.push(gate.task());
  gate.entered.get_future().wait();
  auto dropped = queue.push([] {});
  queue.stop(false);
  // The gate is still closed, so the drop happened inside stop itself and not when the worker woke
  // up.
  EXPECT_TRUE(brokenPromise(dropped));
  EXPECT_TRUE(queue.isRunning());  // the worker has not seen the stop yet
  gate.release.set_value();
  ASSERT_TRUE(ready(running));
  // The future becomes ready before the worker leaves its loop, so the running state has to be
  // polled.
  EXPECT_TRUE(waitUntil([&queue] { return !queue.isRunning(); }));
  // A second stop while stopped does nothing.
  queue.stop(true);
}

TEST(OVSThreadQueueTest, DestructorWaitsForTheCurrentTaskAndDropsTheRest) {
  Gate gate;
  // Declared outside the block so that it can be examined after the queue is gone.
  std::future<void> dropped;
  std::atomic<bool> finished{false};
  std::thread releaser;
  {
    OVSThreadQueue queue;
    queue.start();
    queue.push_front([&gate, &finished] {
      gate.entered.set_value();
      gate.released.wait();
      finished = true;
    });
    gate.entered.get_future().wait();
    dropped = queue.push([] {});
    // Released a little later, so that the destructor is already waiting.
    releaser = std::thread([&gate] {
      std::this_thread::sleep_for(20ms);
      gate.release.set_value();
    });
  }
  releaser.join();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(brokenPromise(dropped));
}

TEST(OVSThreadQueueTest, ClearDropsQueuedTasks) {
  OVSThreadQueue queue;
  queue.start();
  Gate gate;
  queue.push_front(gate.task());
  gate.entered.get_future().wait();
  auto dropped = queue.push([] {});
  // Removes waiting tasks only; the gate task carries on and the worker stays available for the
  // task pushed afterwards.
  queue.clear();
  gate.release.set_value();
  EXPECT_TRUE(brokenPromise(dropped));
  auto after = queue.push([] { return 9; });
  ASSERT_TRUE(ready(after));
  EXPECT_EQ(after.get(), 9);
}

TEST(OVSThreadQueueTest, StopFromOwnTaskReportsADeadlock) {
  OVSThreadQueue queue;
  queue.start();
  // The worker would be waiting for its own end; the resulting error leaves the task as an
  // exception and arrives through the future.
  auto result = queue.push([&queue] { queue.stop(true); });
  ASSERT_TRUE(ready(result));
  try {
    result.get();
    ADD_FAILURE() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::resource_deadlock_would_occur);
  }
}

// Makes every thread created without attributes ask for an impossible stack, so
// that thread creation fails; the default is restored on destruction.
class ThreadCreationFailure {
 public:
  ThreadCreationFailure() {
    pthread_getattr_default_np(&_saved);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    // 2^46 bytes are 64 TiB. Success here means only that the default was changed; the failure
    // itself shows when a thread is created.
    _armed = pthread_attr_setstacksize(&huge, size_t{1} << 46) == 0 &&
             pthread_setattr_default_np(&huge) == 0;
    pthread_attr_destroy(&huge);
  }
  ~ThreadCreationFailure() {
    // Needed before any later thread creation in this process, which would otherwise inherit the
    // huge stack size.
    pthread_setattr_default_np(&_saved);
    pthread_attr_destroy(&_saved);
  }
  bool armed() const { return _armed; }

 private:
  pthread_attr_t _saved;
  bool _armed = false;
};

TEST(OVSThreadQueueTest, FailedThreadCreationLeavesTheQueueStopped) {
  OVSThreadQueue queue;
  // Uses up the first start, which would drop the pending task; after this round the task is kept
  // across starts.
  queue.start();
  queue.stop(true);
  auto pending = queue.push([] { return 4; });
  {
    ThreadCreationFailure failure;
    if (!failure.armed()) GTEST_SKIP() << "cannot provoke a thread creation failure";
    try {
      queue.start();
      // Reached only if the thread was created after all; ends it before the test is skipped.
      queue.stop(true);
      GTEST_SKIP() << "the system created a thread with a 64 TiB stack";
    } catch (const std::system_error&) {
    }
    EXPECT_FALSE(queue.isRunning());
  }
  // The default stack size is back after the block, so this start succeeds and runs the task that
  // outlasted the failed one.
  queue.start();
  ASSERT_TRUE(ready(pending));
  EXPECT_EQ(pending.get(), 4);
}

}  // namespace
