/*
 * Asks the session bus and the X server whether a notification area is there, and reports one that
 * arrives later. On the bus side both slots meet in reportWatcher(), which compares the service's
 * owner with the last one known. On the X side the event filter spots a likely message and queues
 * checkXEmbed(), which confirms the selection and then ends the filtering, so that signal comes at
 * most once per object.
 */
#include "platform/PVTrayHostWatch.h"

#include <QtGui/qguiapplication_platform.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMetaObject>
#include <QVariant>

#include <xcb/xcb.h>

#include <cstdlib>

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
    // A watcher that comes before its host says so when the host registers. QtDBus names
    // the receiving slot by its signature: it has no connect that takes a member function.
    bus.connect(QString(), QString::fromLatin1(kWatcherPath),
                QString::fromLatin1(kWatcherInterface),
                QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(onHostRegistered()));
  }
  // A watcher already complete with its host is remembered, so its later announcements are not
  // news. One still without a host leaves the owner empty and is reported once the host registers.
  if (statusNotifierHostAvailable()) {
    watcherOwner = bus.interface()->serviceOwner(QString::fromLatin1(kWatcherService)).value();
  }
  // Listening first, so that a tray coming between the look and the listening is seen.
  if (QGuiApplication::platformName() == QLatin1String("xcb")) filtering = watchXEmbed();
  xembedSeen = xembedTrayAvailable();
  // With a tray already there nothing is left to wait for, and the filter would only cost time on
  // each event.
  if (xembedSeen && filtering) {
    QCoreApplication::instance()->removeNativeEventFilter(this);
    filtering = false;
  }
}

PVTrayHostWatch::~PVTrayHostWatch() {
  // The application object may already be gone when this is destroyed at exit.
  if (filtering && QCoreApplication::instance()) {
    QCoreApplication::instance()->removeNativeEventFilter(this);
  }
  QDBusConnection::sessionBus().disconnect(
      QString(), QString::fromLatin1(kWatcherPath), QString::fromLatin1(kWatcherInterface),
      QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(onHostRegistered()));
}

bool PVTrayHostWatch::statusNotifierHostAvailable() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  // Asked first because a call to a name without an owner can make the bus try to start a service
  // for it.
  if (!bus.interface()->isServiceRegistered(QString::fromLatin1(kWatcherService))) return false;
  QDBusMessage get = QDBusMessage::createMethodCall(
      QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QString::fromLatin1(kWatcherInterface) << QStringLiteral("IsStatusNotifierHostRegistered");
  // Blocks the calling thread for up to 5000 ms; an error or a timeout counts as no host.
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
  // A watcher that registers ahead of its host stops here with watcherOwner unchanged, so the
  // host's own announcement still gets through.
  if (!statusNotifierHostAvailable()) return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  const QString owner = bus.interface()->serviceOwner(QString::fromLatin1(kWatcherService)).value();
  // If ":1.20" was known and the watcher restarts as ":1.45", the new owner is reported; a second
  // announcement from ":1.45" then compares equal and is dropped.
  if (owner.isEmpty() || owner == watcherOwner) return;
  watcherOwner = owner;
  Q_EMIT statusNotifierHostAppeared();
}

namespace {

// Waits for the server's answer. The 0 asks for the atom to be created if missing, so the tray's
// atom is known before any tray has run. A failed request gives XCB_ATOM_NONE; the reply belongs
// to the caller and is freed here.
uint32_t internAtom(xcb_connection_t* connection, const QByteArray& name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, name.size(), name.constData()), nullptr);
  const uint32_t atom = reply ? reply->atom : static_cast<uint32_t>(XCB_ATOM_NONE);
  free(reply);
  return atom;
}

}  // namespace

bool PVTrayHostWatch::watchXEmbed() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (connection == nullptr) return false;
  // The tray of the default screen, as xembedTrayAvailable asks about it.
  int screen = 0;
  char* host = nullptr;
  int display = 0;
  // The null name means the DISPLAY variable: ":0.1" gives screen 1 and so the atom
  // "_NET_SYSTEM_TRAY_S1". A name that cannot be parsed falls back to screen 0.
  if (xcb_parse_display(nullptr, &host, &display, &screen) == 0) screen = 0;
  free(host);
  // Both atoms must be known before the filter is installed, as it compares events with them.
  managerAtom = internAtom(connection, QByteArrayLiteral("MANAGER"));
  trayAtom =
      internAtom(connection, QByteArrayLiteral("_NET_SYSTEM_TRAY_S") + QByteArray::number(screen));
  if (managerAtom == XCB_ATOM_NONE || trayAtom == XCB_ATOM_NONE) return false;
  // Qt's connection listens to the root window's structure events, which carry the
  // message (the tray sends it with that mask).
  QCoreApplication::instance()->installNativeEventFilter(this);
  return true;
}

// Only observes: it returns false on every path, so Qt still handles the event.
bool PVTrayHostWatch::nativeEventFilter(const QByteArray& eventType, void* message,
                                        qintptr* /*result*/) {
  if (xembedSeen || eventType != QByteArrayLiteral("xcb_generic_event_t")) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  // The top bit marks an event sent by another client, as this message is, and must be masked off
  // before comparing the type.
  if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
  const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
  // In a MANAGER message the second 32-bit word holds the selection taken; the first is a
  // timestamp.
  if (client->type != managerAtom || client->format != 32 || client->data.data32[1] != trayAtom) {
    return false;
  }
  // Never from inside the event's delivery: the check asks the X server.
  QMetaObject::invokeMethod(this, &PVTrayHostWatch::checkXEmbed, Qt::QueuedConnection);
  return false;
}

void PVTrayHostWatch::checkXEmbed() {
  // The message is only a hint, so the selection is checked again. Several checks may be queued;
  // those after the first success stop here.
  if (xembedSeen || !xembedTrayAvailable()) return;
  xembedSeen = true;
  if (filtering) {
    QCoreApplication::instance()->removeNativeEventFilter(this);
    filtering = false;
  }
  OV_LOG_INFO_LINE("Tray: an XEmbed tray appeared\n");
  Q_EMIT xembedTrayAppeared();
}

}  // namespace ui
}  // namespace pv
