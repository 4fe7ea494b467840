#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>

class QDBusServiceWatcher;

namespace pv {
namespace ui {

// Which notification area the desktop offers, and when one appears.
//
// Qt decides once per process, the first time anything asks about the system tray,
// between the StatusNotifierItem protocol (D-Bus) and the XEmbed tray, and it takes the
// D-Bus path only when org.kde.StatusNotifierWatcher reports a registered host at that
// moment. This class asks both without going through Qt, so the tray can wait with its
// icon until a host is there, and it reports a host that comes later: the D-Bus watcher
// registering (or announcing its host), or an X11 tray taking the
// "_NET_SYSTEM_TRAY_S<screen>" selection: the "MANAGER" message a tray sends to the root
// window when it takes the selection, received on the application's own X connection.
//
// GUI thread.
class PVTrayHostWatch : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT

 public:
  static constexpr const char* kWatcherService = "org.kde.StatusNotifierWatcher";

  explicit PVTrayHostWatch(QObject* parent = nullptr);
  ~PVTrayHostWatch() override;

  // A StatusNotifierWatcher with a registered host is on the session bus.
  static bool statusNotifierHostAvailable();
  // An XEmbed tray owns the selection of the default screen (X11 only).
  static bool xembedTrayAvailable();
  static bool anyHostAvailable() { return statusNotifierHostAvailable() || xembedTrayAvailable(); }

  // Looks for the tray's "MANAGER" message among the X events.
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 Q_SIGNALS:
  // A StatusNotifierWatcher (with its host) came onto the bus: a new icon registers there.
  // Once per watcher process (its bus owner), however it announces itself.
  void statusNotifierHostAppeared();
  // An XEmbed tray appeared where there was none.
  void xembedTrayAppeared();

 private Q_SLOTS:
  void onWatcherRegistered();
  void onHostRegistered();
  void checkXEmbed();

 private:
  // Emits statusNotifierHostAppeared when a watcher with a host runs under a new owner.
  void reportWatcher();
  // Starts looking for the tray's message (X11 only); false when it cannot.
  bool watchXEmbed();

  QDBusServiceWatcher* watcher = nullptr;  // Qt child
  // The unique bus name of the watcher last reported (or found at construction).
  QString watcherOwner;
  bool xembedSeen = false;
  bool filtering = false;
  // The atoms "MANAGER" and "_NET_SYSTEM_TRAY_S<screen>" on the application's connection.
  uint32_t managerAtom = 0;
  uint32_t trayAtom = 0;
};

}  // namespace ui
}  // namespace pv
