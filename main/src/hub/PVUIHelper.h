#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVariant>
#include <atomic>
#include <functional>
#include <string>

#include "ui/PVEnums.h"
#include "ui/PVUIStyle.h"

namespace pv {
class PVParvelUserProfileModel;

namespace ui {

// The one object every QML engine sees as the context property "PVUIHelper": the
// program's name and version, screen and cursor queries, composition and connectivity,
// the user's profile, the window-button style, the clipboard, tray notifications, a size
// formatter and the always-empty `forceTr` whose change signal re-translates bindings.
//
// Created by the first instance() call, shut down after the event loop, deleted by the
// hub. GUI thread only, except setInternetConnected, which the core listener calls from
// core threads (the signal reaches QML queued). No operation throws.
class PVUIHelper : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT
  Q_PROPERTY(bool compositingEnabled READ compositingEnabled NOTIFY compositingEnabledChanged)
  Q_PROPERTY(double screenScale READ screenScale NOTIFY screenScaleChanged)
  Q_PROPERTY(bool internetConnected READ internetConnected NOTIFY internetConnectedChanged)
  Q_PROPERTY(pv::ui::PVEnums::Platforms platform READ platform CONSTANT)
  Q_PROPERTY(pv::PVParvelUserProfileModel* profile READ profile NOTIFY profileChanged)
  Q_PROPERTY(QString forceTr READ forceTr NOTIFY forceTrChanged)
  Q_PROPERTY(pv::ui::PVUIStyle* style READ style CONSTANT)
  Q_PROPERTY(QString helpCenterUrl READ helpCenterUrl CONSTANT)

 public:
  // The process-wide helper, created on first use and installed as a native event
  // filter of the application's event dispatcher.
  static PVUIHelper* instance();
  // Removes the filter and forgets the session window (the application object calls it
  // after the event loop).
  static void shutdown();
  // Deletes the instance; the next instance() makes a fresh one (the hub's teardown).
  static void destroyInstance();
  // Where notify sends its balloon (the application object installs its own); without
  // one nothing is shown. Any thread.
  using Notifier = std::function<void(const std::string& title, const std::string& message)>;
  static void setNotifier(Notifier notifier);

  ~PVUIHelper() override;

  bool compositingEnabled() const;
  double screenScale() const;
  bool internetConnected() const { return _internetConnected; }
  PVEnums::Platforms platform() const { return PVEnums::PV_PLATFORM_WINDOWS; }
  pv::PVParvelUserProfileModel* profile() const { return _profile; }
  QString forceTr() const { return QString(); }
  PVUIStyle* style() const { return _style; }
  // The address of the help centre (the vendor's support FAQ), which the tray menu and
  // the preferences open: a setting of the deployment, chosen when the program is built
  // (the CMake cache entry PARVELFS_HELP_CENTER_URL).
  static QString helpCenterUrl();

  // Set once at start by the application object (the adapter's style; not owned).
  void setStyle(PVUIStyle* style) { _style = style; }
  // Stores the flag; emits internetConnectedChanged when it changed. Any thread.
  void setInternetConnected(bool connected);
  // Makes every `qsTr(...) + forceTr` binding evaluate again.
  void retranslate() { Q_EMIT forceTrChanged(); }

  // Size in kilobytes as "- B", "∞", "12 kB", "1.50 MB", ... (translated).
  Q_INVOKABLE static QString numToCapacityString(qlonglong capacity, bool zeroToInf = false);
  // The build date of the program in `format`; empty when the compiler's date does not
  // parse.
  Q_INVOKABLE static QString getBuildDate(const QString& format);
  Q_INVOKABLE static QString getBuildDate() { return getBuildDate(QStringLiteral("yyyy-MM-dd")); }
  // Parses a compiler date text ("Dec 14 2026", "Dec  4 2026") and formats it.
  static QString formatCompilerDate(const QString& compilerDate, const QString& format);

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 public Q_SLOTS:
  void onWindowClosing() {}
  void copyToClipboard(const QString& text);
  void notify(const QString& title, const QString& message);
  QString getAppName() const { return QStringLiteral("Parvel Foldwise"); }
  QString getAppTitle() const { return QStringLiteral("Parvel Foldwise Oriel"); }
  QString getVersionString() const { return QStringLiteral("14.3.0"); }
  QString getVersionName() const { return QStringLiteral("Oriel"); }
  QString getFileManagerName() const;
  QRect screenRect(const QPoint& p) const;
  QVariant getCursorPos() const;

 Q_SIGNALS:
  void compositingEnabledChanged();
  void screenScaleChanged();
  void internetConnectedChanged(bool connected);
  void profileChanged(pv::PVParvelUserProfileModel* profile);
  void forceTrChanged();

 private:
  PVUIHelper();

  pv::PVParvelUserProfileModel* _profile = nullptr;  // Qt child
  std::atomic<bool> _internetConnected{false};
  PVUIStyle* _style = nullptr;
  bool _filterInstalled = false;
};

}  // namespace ui
}  // namespace pv
