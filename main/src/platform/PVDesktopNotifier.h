#pragma once

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>

namespace pv {
namespace ui {

// Balloons as desktop notifications: org.freedesktop.Notifications.Notify on the
// session bus, with the program's desktop entry as the "desktop-entry" hint, so the
// notification server shows them under the program's name and icon, tray or not.
//
// GUI thread. The call does not wait for the server: its answer arrives on the event
// loop, and when no server answers `fallback` runs (the tray's own balloon).
class PVDesktopNotifier : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kService = "org.freedesktop.Notifications";

  explicit PVDesktopNotifier(QObject* parent = nullptr) : QObject(parent) {}

  // Sends one notification. `msecs` is the display time (-1 leaves it to the server);
  // Critical is sent with the critical urgency, Warning and Information as normal.
  void notify(const QString& appName, const QString& title, const QString& message,
              QSystemTrayIcon::MessageIcon icon, int msecs, std::function<void()> fallback);
};

}  // namespace ui
}  // namespace pv
