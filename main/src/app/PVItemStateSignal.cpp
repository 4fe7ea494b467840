#include "app/PVItemStateSignal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QTimer>

#include "runtime/platform/fs/OVNativePath.h"

namespace {
// Changes that come together (a folder of files fetched at once) go out as one signal.
constexpr int kGatherMs = 100;
}  // namespace

PVItemStateSignal::PVItemStateSignal(QObject* parent) : QObject(parent) {
  pending->owner = this;
  std::shared_ptr<Pending> shared = pending;
  ov::platform::fs::OVNativePath::observeChanges(
      [shared](const std::string& path) { add(*shared, QString::fromStdString(path)); });
}

PVItemStateSignal::~PVItemStateSignal() {
  ov::platform::fs::OVNativePath::observeChanges(nullptr);
  std::lock_guard<std::mutex> lock(pending->mutex);
  pending->owner = nullptr;
}

void PVItemStateSignal::add(const QString& path) { add(*pending, path); }

void PVItemStateSignal::add(Pending& pending, const QString& path) {
  // Posted under the lock: the owner cannot go away meanwhile, and a post it leaves
  // behind is dropped with it.
  std::lock_guard<std::mutex> lock(pending.mutex);
  if (pending.owner == nullptr) return;
  const bool first = pending.paths.isEmpty();
  pending.paths.insert(path);
  if (!first) return;
  PVItemStateSignal* owner = pending.owner;
  QMetaObject::invokeMethod(
      owner, [owner]() { QTimer::singleShot(kGatherMs, owner, [owner]() { owner->send(); }); },
      Qt::QueuedConnection);
}

void PVItemStateSignal::send() {
  QStringList paths;
  {
    std::lock_guard<std::mutex> lock(pending->mutex);
    paths = QStringList(pending->paths.begin(), pending->paths.end());
    pending->paths.clear();
  }
  if (paths.isEmpty()) return;
  paths.sort();
  QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, kMember);
  signal << paths;
  QDBusConnection::sessionBus().send(signal);
}
