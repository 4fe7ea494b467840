#pragma once

#include <QString>
#include <functional>

#include "models/PVSettingsHooks.h"

namespace pv {
class PVSettings;
namespace ui {

// The bodies behind the settings view model's hooks (models/PVSettingsHooks.h): the
// sync folder's choice and move with their questions, the folder tree's dialog window,
// and the sync-mode jobs. GUI thread.

// The system folder chooser (title, start folder -> chosen folder or empty) that
// chooseSyncFolder asks; a test replaces it, an empty one restores the system's.
using PVFolderChooser = std::function<QString(const QString& title, const QString& start)>;
void setFolderChooser(PVFolderChooser chooser);

// PVSettingsHooks::chooseSyncFolder: the chooser asks again (from the refused folder's
// parent) while the folder chosen already holds a "Parvel" folder that stays; the
// folder holding the sync folder now, or a cancel, leaves it (empty).
QString chooseSyncFolder(const QString& syncPath, bool rename);
// PVSettingsHooks::moveSyncFolder: a failure shows "Move error" with the reason.
bool moveSyncFolder(const PVSettingsHooks::RuntimeProvider& runtime, const QString& folder);
// PVSettingsHooks::internetOrTell, from the QML helper's connection state.
bool internetOrTell();
// PVSettingsHooks::showDirectoryDialog: "qrc:/qml/DirectorySelectionDialog.qml" with the
// program's types, given the model and the view model ("settings") as its properties.
bool showDirectoryDialog(QQmlApplicationEngine*& engine, PVSettingsViewModel& settings,
                         PVDirectorySelectorModel& model);

// The whole bundle over the bodies above and the sync-mode jobs, with the application
// object's runtime and the step that applies settings just stored to the desktop
// (language, drive letter, autostart; any thread). Either may be empty: without a
// runtime every hook that needs one fails as a missing runtime does, without the step
// the desktop is left as it is.
PVSettingsHooks settingsHooks(PVSettingsHooks::RuntimeProvider runtime,
                              std::function<void(const PVSettings& stored)> applyIntegration);

}  // namespace ui
}  // namespace pv
