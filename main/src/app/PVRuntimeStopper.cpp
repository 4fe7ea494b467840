/*
 * Runs the two stop steps as one pool task and waits for it by polling an atomic flag, serving the
 * event loop between polls. The flag lives in a shared pointer held by both sides, so it stays
 * valid whichever of them finishes last.
 */
#include "app/PVRuntimeStopper.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <memory>

#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"

namespace pv {
namespace ui {

namespace {

template <typename Call>
void logged(const char* doing, Call call) {
  try {
    call();
  } catch (...) {
    OV_LOG_IGNORED(::ov::OV_LOG_ERROR, doing);
  }
}

}  // namespace

void PVRuntimeStopper::stopOnPool(std::function<void()> stop, std::function<void()> release,
                                  std::chrono::milliseconds pumpInterval) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The task owns what it runs; the flag is the one thing both threads share.
  (void)QtConcurrent::run([stop = std::move(stop), release = std::move(release), done]() {
    if (stop) logged("stopping the sync", stop);
    if (release) logged("releasing the sync runtime", release);
    // Set last, after both steps, so the waiting loop cannot return while the release is still
    // running.
    done->store(true);
  });
  while (!done->load()) {
    QThread::msleep(static_cast<unsigned long>(pumpInterval.count()));
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

}  // namespace ui
}  // namespace pv
