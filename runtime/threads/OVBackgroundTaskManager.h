#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/base/OVExport.h"

namespace ov {
namespace threads {

// 100-nanosecond ticks, the unit of the times handed to periodic tasks.
using OVTicks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
// A wall-clock (system clock) time in 100-ns ticks.
using OVSystemTime = std::chrono::time_point<std::chrono::system_clock, OVTicks>;

// One scheduler thread running named periodic tasks.
//
// A task gets the wall-clock time of its start and returns the delay in
// milliseconds until its next run, counted from that start, or a negative number
// to be removed. Scheduling itself runs on a steady clock, so changes of the wall
// clock neither hurry nor stall the tasks. One task runs at a time, the one due
// earliest first (ties in the order of adding). A task that throws is logged and
// tried again after one second; the thread and the other tasks go on.
//
// Thread safety: addTask, removeTask, size and isRunning may be called from any
// thread. They wait while a task runs, so once removeTask returns the removed task
// is not running. A task must not call its own manager. start, stop and join are
// called by the owner, one call at a time.
class OV_API OVBackgroundTaskManager {
 public:
  using Task = std::function<int32_t(OVSystemTime)>;

  OVBackgroundTaskManager();
  OVBackgroundTaskManager(const OVBackgroundTaskManager&) = delete;
  OVBackgroundTaskManager& operator=(const OVBackgroundTaskManager&) = delete;
  // Stops and joins the scheduler thread, then drops all tasks. Must not run on the
  // scheduler thread (from a task): the thread cannot be joined there.
  virtual ~OVBackgroundTaskManager();

  // Adds a task first due `delayMs` milliseconds from now. Names need not be unique.
  void addTask(const std::string& name, const Task& task, int32_t delayMs);
  // Removes every task named `name` (byte-exact), keeping the order of the others.
  void removeTask(const std::string& name);
  // Makes every task named `name` due now; one running at the call runs again right
  // after. Never waits for a running task, so an event source may call it any time.
  void runNow(const std::string& name);
  // The number of tasks.
  size_t size() const;

  // Starts the scheduler thread unless it is running. After a stop without waiting
  // whose request the scheduler has not seen yet, waits for that scheduler to end and
  // starts a new one. Throws std::system_error when the thread cannot be created; the
  // manager then stays not running.
  void start();
  // Asks a running scheduler to end after the task in progress; with `wait` also
  // joins it. Does nothing when not running.
  void stop(bool wait);
  // Waits for the scheduler thread to end. From the scheduler thread itself throws
  // std::system_error (resource deadlock).
  void join();
  // A scheduler thread exists and has not been joined.
  bool joinable() const;
  // True from start() until the scheduler has seen the stop request.
  bool isRunning() const;

 private:
  struct Entry {
    std::string name;
    Task task;
    std::chrono::steady_clock::time_point next;
    // runNow came while the task ran: its next run is at once.
    bool again = false;
  };

  void run();
  void wake();

  std::unique_ptr<std::thread> _thread;
  std::atomic<bool> _stopRequested{false};
  std::atomic<bool> _running{false};
  std::vector<Entry> _tasks;
  // Held while a task runs: addTask and removeTask take it first, so they wait for
  // the task; the scheduler's wait and wake use `_mutex` alone, never held by a task.
  std::mutex _runMutex;
  mutable std::mutex _mutex;
  // Wakes the scheduler early for a stop request, a new task or runNow.
  std::condition_variable _wake;
  bool _woken = false;  // under `_mutex`
};

}  // namespace threads
}  // namespace ov
