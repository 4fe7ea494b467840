#pragma once

#include <QList>
#include <QString>
#include <functional>

#include "modules/core/src/PVRuntimeInstance.h"
#include "runtime/base/OVAutoPtr.h"

class PVUIMainSignals;
class QSystemTrayIcon;

namespace pv {
class PVSettings;
namespace ui {

class PVItemActions;

// What the hub hands a window's controller when it makes it: where the runtime comes
// from, the hub's signals, the item actions, and the steps of the desktop integration
// that the application object carries out. A controller keeps its own copy; a test fills
// what it needs. An empty step does nothing; a missing runtime throws (runtime()).
struct PVUIServices {
  using RuntimeProvider = std::function<ov::OVAutoPtr<pv::PVRuntimeInstance>()>;

  RuntimeProvider runtimeProvider;
  PVUIMainSignals* hub = nullptr;
  PVItemActions* itemActions = nullptr;
  // Language, drive letter and autostart from the settings just stored.
  std::function<void(const pv::PVSettings&)> applyIntegrationSettings;
  // The autostart entry alone, as the settings just stored ask ("Common"/"startup").
  std::function<void(const pv::PVSettings&)> applyAutostart;
  // The sync folder's entry in the file managers' side bars.
  std::function<void()> addSyncFolderToSidebar;
  std::function<void()> removeSyncFolderFromSidebar;
  // The sync folder registered with the placeholder layer, and the file managers' verbs.
  std::function<void()> registerSyncRoot;
  std::function<void()> addItemsToContextMenu;
  // The tray icon; null while the desktop has no notification area.
  std::function<QSystemTrayIcon*()> trayIcon;
  // Opens the tray widget as an ordinary window when the desktop has no notification
  // area (nothing when it has one).
  std::function<void()> showEntryWithoutTray;
  // Copies local files into a folder of the sync folder (relative text).
  std::function<void(const QList<QString>& sources, const QString& target)> copyIntoSync;

  // A counted reference to the runtime. Throws ov::OVException "Getting uninitilized
  // runtime from AppDelegate!" without a provider or when it has no runtime.
  ov::OVAutoPtr<pv::PVRuntimeInstance> runtime() const;
  // Runs `step` when it is set.
  static void run(const std::function<void()>& step) {
    if (step) step();
  }
};

}  // namespace ui
}  // namespace pv
