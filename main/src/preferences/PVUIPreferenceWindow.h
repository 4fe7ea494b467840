#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QRect>

#include "ui/PVUIServices.h"

class QWindow;

namespace pv {
namespace ui {

class PVSettingsViewModel;

// The preferences window ("qrc:/qml/Preferences.qml"): language, run on startup, the
// side-pane entry, the account, what to synchronise and where, notifications, about.
// It edits a settings view model of its own. A change of the startup, side-pane,
// notification or language setting is written to the settings file at once, the runtime
// re-reads it and the desktop follows (autostart entry, side pane, language).
//
// GUI thread only. The window is created on the first onOpenPreferencesClicked, hidden
// on close and shown again later at the geometry it had. No slot lets an exception out:
// a missing runtime or a failed write is logged.
class PVUIPreferenceWindow : public QObject {
  Q_OBJECT

 public:
  // Works with what `services` hands it (the runtime comes from the settings view
  // model's provider).
  explicit PVUIPreferenceWindow(QObject* parent = nullptr, PVUIServices services = {});
  ~PVUIPreferenceWindow() override;
  PVUIPreferenceWindow(const PVUIPreferenceWindow&) = delete;
  PVUIPreferenceWindow& operator=(const PVUIPreferenceWindow&) = delete;

  // Once, after construction: registers the QML types, fills the view model from the
  // runtime's settings and connects the switches.
  void init();
  // Fills the view model again from a copy of the runtime's settings and its folder
  // rules (the hub, on every later request).
  void refresh();

  PVSettingsViewModel* settings() const { return viewModel; }
  // The page's root object; null until first shown (or when the page failed to load).
  QObject* rootObject() const { return window; }
  QRect lastGeometry() const { return savedGeometry; }
  QQmlApplicationEngine& qmlEngine() { return engine; }

 public Q_SLOTS:
  // Shows the window, first placed beside `from` (the window the user asked in, when
  // visible) so that it does not hide it, else centred; later where it was closed.
  void onOpenPreferencesClicked(QWindow* from = nullptr);
  void onWindowClosed();
  void onSettingsChanged();
  void onFinderIntegrationChanged();
  void onNotificationsEnabledChanged();

 private:
  PVUIServices services;
  PVSettingsViewModel* viewModel;  // owned; deleted by the destructor
  QQmlApplicationEngine engine;
  QPointer<QObject> window;
  QRect savedGeometry;   // null until the window was first closed
  bool loading = false;  // refresh() is filling the view model
  QString accountName;   // the window's "accountName", read at init()
};

}  // namespace ui
}  // namespace pv
