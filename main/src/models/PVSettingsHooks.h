#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "runtime/base/OVAutoPtr.h"

class QQmlApplicationEngine;
class PVDirectorySelectorModel;

namespace ov {
namespace fs {
class OVPath;
}
}  // namespace ov

namespace pv {
class PVRuntimeInstance;
class PVSettings;
namespace ui {

class PVSettingsViewModel;

// A folder of the sync folder as the selective-sync lists write it: its Unix text
// without the trailing "/" ("A", "A/B").
QString excludedDirectoryText(const ov::fs::OVPath& directory);

// The server's folder tree for the selective-sync selector, as the listing job found it:
// folder paths relative to the sync folder ("A", "A/B"), the folders excluded now, the
// folders whose check box is disabled. `ok` is false when the listing failed (nothing
// else is filled then).
struct PVDirectoryListing {
  QStringList directories;
  QStringList excluded;
  QStringList names;
  bool ok = false;
};

// What the settings view model does beyond its own members: the questions it asks, the
// dialog window it opens, the moves of the sync folder and the jobs on the runtime. The
// application object hands the bundle in once (PVSettingsViewModel::setHooks), filled by
// the program's services (services/PVSettingsServices); the view model calls nothing of
// this outside it. GUI thread, unless a hook says otherwise.
struct PVSettingsHooks {
  using RuntimeProvider = std::function<ov::OVAutoPtr<PVRuntimeInstance>()>;

  // The application object's runtime (a test may set its own on the view model).
  RuntimeProvider runtime;
  // Lets the user choose where the "Parvel" folder goes, starting beside `syncPath`:
  // the new sync folder (with its trailing "/"), or empty when it stays. With `rename`,
  // an existing "Parvel" folder there may be moved aside to "Parvel (Old)".
  std::function<QString(const QString& syncPath, bool rename)> chooseSyncFolder;
  // Moves the sync folder through the runtime to `folder`; false, after telling the
  // user why, when the move failed (a missing runtime included).
  std::function<bool(const RuntimeProvider& runtime, const QString& folder)> moveSyncFolder;
  // True with an internet connection; without one the user is told that the folder tree
  // needs it, and false.
  std::function<bool()> internetOrTell;
  // Shows the selective-sync tree's dialog window over `model` (made in `engine`, which
  // is created on first use as a child of `settings`; the window becomes a child of
  // `settings` and closes and submits through it) and begins the model's build. False
  // when the window could not be made (logged).
  std::function<bool(QQmlApplicationEngine*& engine, PVSettingsViewModel& settings,
                     PVDirectorySelectorModel& model)>
      showDirectoryDialog;
  // Lists the server's folders on Qt's thread pool; `done` gets the listing on the GUI
  // thread.
  std::function<void(PVRuntimeInstance* runtime,
                     std::function<void(const PVDirectoryListing& listing)> done)>
      listDirectories;
  // On Qt's thread pool: pauses the runtime, reads the settings file again, rewrites the
  // ignore rules for `mode` and `excluded`, starts the runtime and applies `stored` (the
  // settings just written) to the desktop. A failure is logged.
  std::function<void(PVRuntimeInstance* runtime, const PVSettings& stored, int mode,
                     const QStringList& excluded)>
      applySyncMode;
  // Rewrites the runtime's ignore rules for `mode` and `excluded` (any thread; the caller
  // has paused the runtime). Throws as services/PVSyncModeJobs' applyIgnoreList.
  std::function<void(PVRuntimeInstance* runtime, int mode, const QStringList& excluded)>
      applyIgnoreList;
};

}  // namespace ui
}  // namespace pv
