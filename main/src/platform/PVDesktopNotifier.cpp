/*
 * Sends a notification as an asynchronous D-Bus call and turns to the caller's fallback when it
 * cannot be delivered. Without a session bus the fallback runs inside notify() itself; after an
 * error reply it runs later, from the event loop, so what it captures must still be valid then.
 */
#include "platform/PVDesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include "desktop/PVDesktopFiles.h"
#include "runtime/base/OVLog.h"

namespace pv {
namespace ui {

void PVDesktopNotifier::notify(const QString& appName, const QString& title, const QString& message,
                               QSystemTrayIcon::MessageIcon icon, int msecs,
                               std::function<void()> fallback) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    if (fallback) fallback();
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kService), QStringLiteral("/org/freedesktop/Notifications"),
      QString::fromLatin1(kService), QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"),
               QString::fromLatin1(desktop::PVDesktopFiles::kAppId));
  // urgency is a byte: 0 low, 1 normal, 2 critical.
  hints.insert(QStringLiteral("urgency"),
               QVariant::fromValue<uchar>(icon == QSystemTrayIcon::Critical ? 2 : 1));
  // Order and integer types form the method's signature. The 0 replaces no earlier notification,
  // and the empty list offers no actions.
  call << appName << uint(0) << QStringLiteral("parvelfs") << title << message << QStringList()
       << hints << qint32(msecs);
  auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this,
          [fallback = std::move(fallback)](QDBusPendingCallWatcher* done) {
            QDBusPendingReply<uint> reply = *done;
            if (reply.isError()) {
              OV_LOG_INFO_LINE("Notification not delivered: {0}\n",
                               reply.error().message().toStdString());
              if (fallback) fallback();
            }
            // Deferred, because the watcher is still emitting the signal that runs this lambda.
            done->deleteLater();
          });
}

}  // namespace ui
}  // namespace pv
