/*
 * Collects changed paths and transfer begins and ends from any thread, and sends them in batches
 * from the owner's thread. Both kinds land in the shared Pending state under its mutex; the first
 * entry into empty sets arms a timer, and later ones join that batch. When it fires, send() takes
 * the sets out, turns relative paths into the user's paths and calls the sender. The callbacks
 * hold Pending, not this object, so they may outlive it: a null owner tells them to do nothing.
 */
#include "platform/PVItemStateSignal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTimer>
#include <optional>
#include <string>

#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "runtime/base/OVLog.h"
#include "runtime/platform/fs/OVNativePath.h"

namespace {
// Changes that come together (a folder of files fetched at once) go out as one signal.
constexpr int kGatherMs = 100;

// Two string lists give the signal its "as", "as" signature. Nobody confirms a signal, so nothing
// is waited for.
void sendOnSessionBus(const QStringList& paths, const QStringList& transferring) {
  QDBusMessage signal = QDBusMessage::createSignal(
      PVItemStateSignal::kPath, PVItemStateSignal::kInterface, PVItemStateSignal::kMember);
  signal << paths << transferring;
  QDBusConnection::sessionBus().send(signal);
}

// The item's local place below the sync folder, names joined by "/"; empty for the
// folder itself or a record whose paths are not safe.
QString relativeOf(const pv::PVFile& file) {
  const std::optional<pv::PVItemPaths> paths = pv::PVItemPaths::of(file);
  if (!paths) return QString();
  QStringList names;
  for (const std::string& name : paths->display.names()) names << QString::fromStdString(name);
  return names.join(QLatin1Char('/'));
}
}  // namespace

PVItemStateSignal::PVItemStateSignal(Locator locate, Sender send, QObject* parent)
    : QObject(parent),
      locate(std::move(locate)),
      sender(send ? std::move(send) : sendOnSessionBus) {
  pending->owner = this;
  // The observer captures this copy rather than `this`, so a change reported during destruction
  // still finds a living mutex.
  std::shared_ptr<Pending> shared = pending;
  ov::platform::fs::OVNativePath::observeChanges(
      [shared](const std::string& path) { add(*shared, QString::fromStdString(path)); });
}

PVItemStateSignal::~PVItemStateSignal() {
  ov::platform::fs::OVNativePath::observeChanges(nullptr);
  if (registered) QDBusConnection::sessionBus().unregisterObject(QString::fromLatin1(kQueryPath));
  // Waits for a thread that is inside add or transfer and may be posting to the owner; those that
  // take the lock later see null and return.
  std::lock_guard<std::mutex> lock(pending->mutex);
  pending->owner = nullptr;
}

void PVItemStateSignal::add(const QString& path) { add(*pending, path); }

bool PVItemStateSignal::publish() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  registered = bus.isConnected() && bus.registerObject(QString::fromLatin1(kQueryPath), this,
                                                       QDBusConnection::ExportAllSlots);
  if (!registered) {
    OV_LOG_ERROR_LINE("Cannot publish the items under way on the session bus: {0}\n",
                      bus.lastError().message().toStdString());
  }
  return registered;
}

QStringList PVItemStateSignal::Transferring() const {
  QStringList relatives;
  {
    // Only the keys are copied under the lock. `locate` is the caller's code: run outside it, it
    // cannot hold up the transfer threads, or deadlock by leading back to add().
    std::lock_guard<std::mutex> lock(pending->mutex);
    relatives = pending->transferring.keys();
  }
  QStringList paths;
  for (const QString& relative : relatives) {
    const QString path = locate ? locate(relative) : QString();
    if (!path.isEmpty()) paths << path;
  }
  paths.sort();
  return paths;
}

PVItemStateSignal::TransferObserver PVItemStateSignal::transferObserver() const {
  std::shared_ptr<Pending> shared = pending;
  return [shared](const pv::PVFile* file, bool transferring) {
    transfer(*shared, file, transferring);
  };
}

void PVItemStateSignal::add(Pending& pending, const QString& path) {
  std::lock_guard<std::mutex> lock(pending.mutex);
  if (pending.owner == nullptr) return;
  // Read before the insertion, since only the step from empty to not empty may arm the timer.
  const bool wasEmpty = pending.paths.isEmpty() && pending.touched.isEmpty();
  pending.paths.insert(path);
  schedule(pending, wasEmpty);
}

void PVItemStateSignal::transfer(Pending& pending, const pv::PVFile* file, bool transferring) {
  const QString relative = file != nullptr ? relativeOf(*file) : QString();
  // An item without a usable relative path is ignored; an empty key would stand for the sync
  // folder itself.
  if (file != nullptr && relative.isEmpty()) return;
  std::lock_guard<std::mutex> lock(pending.mutex);
  if (pending.owner == nullptr) return;
  const bool wasEmpty = pending.paths.isEmpty() && pending.touched.isEmpty();
  if (file == nullptr) {
    if (transferring) return;
    // Each item under way is marked as touched before the counts are dropped, so the next signal
    // names it as no longer transferring. An end that arrives late for one of them finds no count
    // and is ignored.
    for (auto it = pending.transferring.cbegin(); it != pending.transferring.cend(); ++it) {
      pending.touched.insert(it.key());
    }
    pending.transferring.clear();
  } else if (transferring) {
    // A missing key starts at 0. Counting covers overlapping transfers of one item: two begins
    // give 2, the first end leaves 1 and the item still under way, and the second removes it.
    pending.transferring[relative] += 1;
    pending.touched.insert(relative);
  } else {
    auto it = pending.transferring.find(relative);
    if (it == pending.transferring.end()) return;
    if (--it.value() == 0) pending.transferring.erase(it);
    pending.touched.insert(relative);
  }
  schedule(pending, wasEmpty);
}

// The second condition covers an "end all" with nothing under way: the sets were empty and still
// are, so no timer is needed.
void PVItemStateSignal::schedule(Pending& pending, bool wasEmpty) {
  // Posted under the lock: the owner cannot go away meanwhile, and a post it leaves
  // behind is dropped with it.
  if (!wasEmpty || (pending.paths.isEmpty() && pending.touched.isEmpty())) return;
  PVItemStateSignal* owner = pending.owner;
  // The queued call moves to the owner's thread, whose event loop the timer needs. With the owner
  // as its context, the timer does not fire once the owner is gone.
  QMetaObject::invokeMethod(
      owner, [owner]() { QTimer::singleShot(kGatherMs, owner, [owner]() { owner->send(); }); },
      Qt::QueuedConnection);
}

void PVItemStateSignal::send() {
  QSet<QString> paths;
  QSet<QString> touched;
  QStringList underWay;
  {
    std::lock_guard<std::mutex> lock(pending->mutex);
    // Swapping leaves the sets empty, so a change that comes while this batch is being prepared
    // arms a new timer and goes out with the next one.
    paths.swap(pending->paths);
    touched.swap(pending->touched);
    underWay = pending->transferring.keys();
  }
  for (const QString& relative : touched) {
    const QString path = locate ? locate(relative) : QString();
    if (!path.isEmpty()) paths.insert(path);
  }
  // Touched items that `locate` cannot place are dropped, not kept for a later signal.
  if (paths.isEmpty()) return;
  // Every named item under way is said to be, also one named for another change (the
  // file a download just wrote): the extension takes an item left out as done.
  QStringList transferring;
  for (const QString& relative : underWay) {
    const QString path = locate ? locate(relative) : QString();
    // Matched by exact text, so paths given to add() must be spelled as `locate` spells them;
    // otherwise an item under way goes out as done.
    if (paths.contains(path)) transferring << path;
  }
  QStringList changed(paths.begin(), paths.end());
  changed.sort();
  transferring.sort();
  sender(changed, transferring);
}
