#include "app/PVKeyPreparation.h"

#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include "runtime/platform/OVDataProtection.h"

PVKeyPreparation::PVKeyPreparation(QObject* parent) : QObject(parent) {}

PVKeyPreparation::~PVKeyPreparation() = default;

void PVKeyPreparation::start() {
  if (_started) return;
  _started = true;
  // prepare() catches and logs its own failures.
  _future = QtConcurrent::run([]() { ov::platform::OVDataProtection::prepare(); });
}

bool PVKeyPreparation::isReady() const { return _started && _future.isFinished(); }

void PVKeyPreparation::whenReady(std::function<void()> next) {
  start();
  if (_future.isFinished()) {
    QTimer::singleShot(0, this, std::move(next));
    return;
  }
  // The watcher is this object's child: it goes with it, and with it the continuation.
  auto* watcher = new QFutureWatcher<void>(this);
  connect(watcher, &QFutureWatcher<void>::finished, this, [watcher, next = std::move(next)]() {
    watcher->deleteLater();
    next();
  });
  watcher->setFuture(_future);
}
