#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include "runtime/base/OVExport.h"

namespace ov {
namespace threads {

// One worker thread running queued callables one at a time, in queue order.
//
// Created stopped. Tasks queued before the first start() are dropped by it; tasks
// queued while stopped after that run once start() is called again. A task dropped
// by stop() or clear() never runs and its future reports std::future_error with
// broken_promise. Exceptions from a task are caught by the worker (a task queued
// with a future keeps them in the future). The worker keeps running after a task
// throws.
//
// Thread safety: push, push_front, clear and isRunning may be called from any
// thread. start and stop are called by the owner, one call at a time; calling them
// from a task of this queue fails with std::system_error (resource deadlock).
class OV_API OVSThreadQueue {
 public:
  OVSThreadQueue();
  OVSThreadQueue(const OVSThreadQueue&) = delete;
  OVSThreadQueue& operator=(const OVSThreadQueue&) = delete;
  // Stops with waiting for the task in progress; the others are dropped. Must not
  // run on the queue's own worker (from one of its tasks): the worker cannot be
  // joined there.
  virtual ~OVSThreadQueue();

  // Stops a previous worker (waiting for it) and starts a new one. Throws
  // std::system_error when the thread cannot be created; the queue is then left
  // stopped, its queued tasks kept.
  void start();
  // Does nothing while a stop is already in effect. Otherwise drops the queued
  // tasks and wakes the worker; with `wait` joins it, so the task in progress has
  // ended when stop returns. Without `wait` that task finishes on its own.
  void stop(bool wait);
  // Drops every queued task unrun.
  void clear();
  // True from start() until the worker has seen the stop.
  bool isRunning() const;

  // Appends f(args...) and returns the future of its result.
  template <class F, class... Args>
  auto push(F&& f, Args&&... args) {
    auto [task, future] = package(std::forward<F>(f), std::forward<Args>(args)...);
    enqueue([task = std::move(task)] { (*task)(); }, false);
    return std::move(future);
  }

  // Inserts f(a, args...) at the front of the queue and returns its future.
  template <class F, class A, class... Args>
  auto push_front(F&& f, A&& a, Args&&... args) {
    auto [task, future] =
        package(std::forward<F>(f), std::forward<A>(a), std::forward<Args>(args)...);
    enqueue([task = std::move(task)] { (*task)(); }, true);
    return std::move(future);
  }

  // Queues f() without a future. Despite its name it appends at the BACK of the
  // queue; callers rely on that order.
  template <class F>
  void push_front(F&& f) {
    auto shared = std::make_shared<std::decay_t<F>>(std::forward<F>(f));
    enqueue([shared] { (*shared)(); }, false);
  }

 private:
  template <class F, class... Args>
  static auto package(F&& f, Args&&... args) {
    using Result = std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>;
    auto task = std::make_shared<std::packaged_task<Result()>>(
        [fn = std::forward<F>(f), bound = std::make_tuple(std::forward<Args>(args)...)]() mutable {
          return std::apply(std::move(fn), std::move(bound));
        });
    std::future<Result> future = task->get_future();
    return std::make_pair(std::move(task), std::move(future));
  }

  void enqueue(std::function<void()> task, bool atFront);
  void startProcessThread();
  void processLoop();

  std::mutex _mutex;
  std::condition_variable _condition;
  std::atomic<bool> _stopping{false};
  std::atomic<bool> _running{false};
  std::deque<std::function<void()>> _tasks;
  std::unique_ptr<std::thread> _worker;
};

}  // namespace threads
}  // namespace ov
