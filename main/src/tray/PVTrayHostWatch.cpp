/*
 * Reports when a system tray becomes usable, by two routes: a status notifier watcher with a host
 * on the session bus, and an XEmbed tray on X11. The constructor subscribes to the bus, notes what
 * is already there and starts a timer only if xcb runs without an XEmbed tray. Both bus signals
 * end in reportWatcher(), which asks the bus again and compares owners; the timer ends in
 * pollXEmbed(). A tray present at construction gives no signal, so the starting state has to come
 * from the two availability functions.
 */
#include "tray/PVTrayHostWatch.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QVariant>

#include "platform/PVDesktopEnvironment.h"
#include "runtime/base/OVLog.h"

namespace pv {
namespace ui {

namespace {

constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

}  // namespace

PVTrayHostWatch::PVTrayHostWatch(QObject* parent) : QObject(parent) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    watcher = new QDBusServiceWatcher(QString::fromLatin1(kWatcherService), bus,
                                      QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this,
            &PVTrayHostWatch::onWatcherRegistered);
    // A watcher that comes before its host says so when the host registers.
    bus.connect(QString(), QString::fromLatin1(kWatcherPath),
                QString::fromLatin1(kWatcherInterface),
                QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(onHostRegistered()));
  }
  // A host that is already there counts as reported. A true answer also means that bus.interface()
  // is not null.
  if (statusNotifierHostAvailable()) {
    watcherOwner = bus.interface()->serviceOwner(QString::fromLatin1(kWatcherService)).value();
  }
  xembedSeen = xembedTrayAvailable();
  xembedPoll.setInterval(2000);
  connect(&xembedPoll, &QTimer::timeout, this, &PVTrayHostWatch::pollXEmbed);
  // The bus signals say nothing of an XEmbed tray, hence the poll; outside xcb it would never find
  // one.
  if (!xembedSeen && QGuiApplication::platformName() == QLatin1String("xcb")) xembedPoll.start();
}

PVTrayHostWatch::~PVTrayHostWatch() {
  QDBusConnection::sessionBus().disconnect(
      QString(), QString::fromLatin1(kWatcherPath), QString::fromLatin1(kWatcherInterface),
      QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(onHostRegistered()));
}

// The watcher may run without a host, so its name on the bus is not enough and the property is
// read too. The call blocks the thread for up to 5000 ms; an error, a timeout or an empty reply
// counts as no host.
bool PVTrayHostWatch::statusNotifierHostAvailable() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  if (!bus.interface()->isServiceRegistered(QString::fromLatin1(kWatcherService))) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(
      QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QString::fromLatin1(kWatcherInterface) << QStringLiteral("IsStatusNotifierHostRegistered");
  const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

bool PVTrayHostWatch::xembedTrayAvailable() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  return pv::platform::PVDesktopEnvironment::x11SelectionOwned("_NET_SYSTEM_TRAY_S");
}

void PVTrayHostWatch::onWatcherRegistered() {
  OV_LOG_INFO_LINE("Tray: {0} appeared\n", kWatcherService);
  reportWatcher();
}

void PVTrayHostWatch::onHostRegistered() {
  OV_LOG_INFO_LINE("Tray: a status notifier host registered\n");
  reportWatcher();
}

void PVTrayHostWatch::reportWatcher() {
  if (!statusNotifierHostAvailable()) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  const QString owner = bus.interface()->serviceOwner(QString::fromLatin1(kWatcherService)).value();
  // Both signals may come for one watcher, but its unique bus name stays the same, so the second
  // is dropped. After a restart the name differs, say :1.42 and then :1.97, and the signal goes
  // out again. An empty owner means the service left after the check above.
  if (owner.isEmpty() || owner == watcherOwner) return;
  watcherOwner = owner;
  Q_EMIT statusNotifierHostAppeared();
}

void PVTrayHostWatch::pollXEmbed() {
  if (!xembedTrayAvailable()) return;
  xembedSeen = true;
  xembedPoll.stop();
  OV_LOG_INFO_LINE("Tray: an XEmbed tray appeared\n");
  Q_EMIT xembedTrayAppeared();
}

}  // namespace ui
}  // namespace pv
