#include "app/PVRuntimeStopper.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <memory>

#include "runtime/base/OVLog.h"

namespace pv {
namespace ui {

namespace {

template <typename Call>
void logged(Call call) {
  try {
    call();
  } catch (const std::exception& error) {
    OV_LOG_ERROR_LINE("Ignored exception: {0}:{1} ({2})\n", __FILE_NAME__, __LINE__, error.what());
  } catch (...) {
    OV_LOG_ERROR_LINE("Ignored exception: {0}:{1}\n", __FILE_NAME__, __LINE__);
  }
}

}  // namespace

void PVRuntimeStopper::stopOnPool(std::function<void()> stop, std::function<void()> release,
                                  std::chrono::milliseconds pumpInterval) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The task owns what it runs; the flag is the one thing both threads share.
  (void)QtConcurrent::run([stop = std::move(stop), release = std::move(release), done]() {
    if (stop) logged(stop);
    if (release) logged(release);
    done->store(true);
  });
  while (!done->load()) {
    QThread::msleep(static_cast<unsigned long>(pumpInterval.count()));
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
}

}  // namespace ui
}  // namespace pv
