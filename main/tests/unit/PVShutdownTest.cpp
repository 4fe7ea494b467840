#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/PVRuntimeExceptionHandler.h"
#include "app/PVRuntimeStopper.h"
#include "modules/core/src/common/PVCoreExceptions.h"
#include "runtime/base/OVException.h"
#include "webdav/PVException.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// Records what the handler asked of the runtime and the listener, in order.
struct Recorder {
  std::vector<std::string> calls;
  std::exception_ptr forwarded;

  pv::ui::PVRuntimeExceptionHandler handler() {
    pv::ui::PVRuntimeExceptionHandler::Actions actions;
    actions.resetAccountAndReload = [this](bool restart) {
      calls.push_back(std::string("reset ") + (restart ? "restart" : "stay"));
    };
    actions.pause = [this](bool stopModules, bool notify) {
      calls.push_back(std::string("pause ") + (stopModules ? "1" : "0") + (notify ? "1" : "0"));
    };
    actions.notify = [this](int level, const std::string& message) {
      calls.push_back("notify " + std::to_string(level) + " " + message);
    };
    actions.onException = [this](std::exception_ptr error) {
      calls.push_back("listener");
      forwarded = error;
    };
    actions.askPassword = [this]() { calls.push_back("ask password"); };
    return pv::ui::PVRuntimeExceptionHandler(std::move(actions));
  }
};

}  // namespace

// The handler's table: which exception resets, which pauses with which message, and
// what goes on to the listener.
TEST(PVRuntimeExceptionHandler, Table) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::vector<std::string> calls;
  };
  const std::string paused = "pause 11";
  const Case cases[] = {
      // The account, the sync folder and its records stay: the engine waits for the
      // password alone, and nothing restarts under the open windows.
      {"rejected password",
       std::make_exception_ptr(PVAuthenticationException("401", 401)),
       {paused, "ask password"}},
      {"runtime error",
       std::make_exception_ptr(pv::PVRuntimeException("no root", 0)),
       {paused, "notify 2 Cannot login to server. Application paused."}},
      {"below the engine's floor (code 1)",
       std::make_exception_ptr(ov::OVOutOfStorageException("space", 104857600, 50 * kMiB, 1)),
       {paused,
        "notify 2 There is less then 100.000 MB left. Application paused to not harm your "
        "computer."}},
      {"a file larger than the free space (code 2)",
       std::make_exception_ptr(ov::OVOutOfStorageException("space", 3 * kMiB, kMiB + kMiB / 2, 2)),
       {paused,
        "notify 2 There is 1.500 MB space left but file required 3.000 MB. Application paused "
        "to not harm your computer."}},
      {"any other code",
       std::make_exception_ptr(ov::OVOutOfStorageException("space", 2 * kMiB, 1024, 7)),
       {paused,
        "notify 2 There is 0.001 MB space left but application required 2.000 MB. Application "
        "paused to not harm your computer."}},
      {"another runtime exception",
       std::make_exception_ptr(ov::OVNetworkException("down", 0)),
       {"listener"}},
      {"a standard exception", std::make_exception_ptr(std::runtime_error("x")), {"listener"}},
      {"not an exception class", std::make_exception_ptr(42), {"listener"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    recorder.handler().handle(c.error);
    EXPECT_EQ(recorder.calls, c.calls);
    if (c.calls == std::vector<std::string>{"listener"}) {
      EXPECT_EQ(recorder.forwarded, c.error);
    }
  }
}

// A pause that throws (a module that cannot stop) does not leave the handler, which runs
// on the runtime's own threads; a missing action is no crash either.
TEST(PVRuntimeExceptionHandler, FailingActionsStayInside) {
  pv::ui::PVRuntimeExceptionHandler::Actions actions;
  bool notified = false;
  actions.pause = [](bool, bool) { throw pv::PVRuntimeException("module did not stop", 0); };
  actions.notify = [&](int, const std::string&) { notified = true; };
  pv::ui::PVRuntimeExceptionHandler handler(std::move(actions));
  EXPECT_NO_THROW(handler.handle(std::make_exception_ptr(pv::PVRuntimeException("x", 0))));
  EXPECT_FALSE(notified);  // the message follows the pause, which did not happen
  pv::ui::PVRuntimeExceptionHandler empty{pv::ui::PVRuntimeExceptionHandler::Actions{}};
  EXPECT_NO_THROW(empty.handle(std::make_exception_ptr(PVAuthenticationException("401", 401))));
  EXPECT_NO_THROW(empty.handle(std::exception_ptr()));
}

// The stop runs on a pool thread while the GUI thread serves its events: a core thread
// that waits for the GUI thread during the stop (a question through a blocking queued
// call) is answered instead of deadlocking the shutdown.
TEST(PVRuntimeStopper, ServesTheGuiThreadDuringTheStop) {
  QObject guiObject;
  std::atomic<bool> answered{false};
  std::atomic<bool> released{false};
  QThread* stopThread = nullptr;
  pv::ui::PVRuntimeStopper::stopOnPool(
      [&]() {
        stopThread = QThread::currentThread();
        QMetaObject::invokeMethod(
            &guiObject, [&]() { answered = true; }, Qt::BlockingQueuedConnection);
      },
      [&]() { released = true; }, std::chrono::milliseconds(10));
  EXPECT_TRUE(answered);
  EXPECT_TRUE(released);
  EXPECT_NE(stopThread, QThread::currentThread());
}

// A stop that throws still releases the runtime, once, and the wait ends; so does a
// release that throws.
TEST(PVRuntimeStopper, ThrowingStopStillReleasesAndEnds) {
  struct Case {
    const char* name;
    bool stopThrows;
    bool stopThrowsForeign;
    bool releaseThrows;
  };
  const Case cases[] = {
      {"stop throws a runtime exception", true, false, false},
      {"stop throws something that is no exception", false, true, false},
      {"release throws", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> releases{0};
    pv::ui::PVRuntimeStopper::stopOnPool(
        [&]() {
          if (c.stopThrows) throw pv::PVRuntimeException("a module did not stop", 0);
          if (c.stopThrowsForeign) throw 7;
        },
        [&]() {
          ++releases;
          if (c.releaseThrows) throw std::runtime_error("release");
        },
        std::chrono::milliseconds(10));
    EXPECT_EQ(releases.load(), 1);
  }
}
