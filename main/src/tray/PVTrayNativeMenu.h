#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QMenu;

namespace pv {
namespace ui {

class PVUIMenuDataModel;

// The widget's settings menu as the icon's own menu on the desktop: a QMenu that mirrors
// the rows of the menu model (texts, separators) and triggers a row's action when its
// entry is chosen. Given to the tray icon as its context menu, Qt exports it over the
// session bus as the StatusNotifierItem's "Menu" (com.canonical.dbusmenu: GetLayout,
// Event, AboutToShow, GetGroupProperties, LayoutUpdated), so a panel shows it on a
// right click; an XEmbed tray gets it as a pop-up on the icon.
//
// The mirror follows the model's changes on the next turn of the event loop, all changes
// of one turn at once; a chosen entry runs its action on the next turn too, so an action
// that rebuilds the menu never deletes the entry that is being chosen.
//
// GUI thread. `model` must outlive this object.
class PVTrayNativeMenu : public QObject {
  Q_OBJECT

 public:
  explicit PVTrayNativeMenu(PVUIMenuDataModel* model, QObject* parent = nullptr);
  ~PVTrayNativeMenu() override;

  // The mirrored menu; owned here (a QMenu takes no QObject parent).
  QMenu* menu() const { return nativeMenu.get(); }

  // Mirrors the model at once: entries whose shape (entries and separators) is unchanged
  // only take their new texts, so a panel that shows the menu keeps its items.
  void sync();

 private:
  void scheduleSync();
  void trigger(int row, const QString& text);

  PVUIMenuDataModel* model;
  std::unique_ptr<QMenu> nativeMenu;
  bool syncPending = false;
};

}  // namespace ui
}  // namespace pv
