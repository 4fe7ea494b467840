#pragma once

#include <QStringList>
#include <functional>

#include "models/PVSettingsHooks.h"

namespace pv {
class PVRuntimeInstance;
class PVSettings;
namespace ui {

// Lists the server's folders through the runtime's "Parvel" module. Any thread; never
// throws (a failure is logged and gives ok false).
PVDirectoryListing listServerDirectories(PVRuntimeInstance* runtime);

// Rewrites the runtime's ignore rules for sync mode `mode` (the values of
// PVSettingsViewModel::PVSyncMode): the owner's and all data clear every rule; a custom
// selection stores one folder rule per entry of `excluded` (paths relative to the sync
// folder, "/" between names) and brings the rules into effect. Any thread; the caller
// has paused the runtime. Throws ov::OVException "Getting uninitilized runtime from
// AppDelegate!" for a null runtime, ov::OVNullPointerException without a context, an
// ignore list or its database.
void applyIgnoreList(PVRuntimeInstance* runtime, int mode, const QStringList& excluded);

// The listing on Qt's thread pool; `done` runs on the GUI thread with its result. The
// runtime outlives the pool's jobs (the shutdown waits for them).
void listServerDirectoriesLater(PVRuntimeInstance* runtime,
                                std::function<void(const PVDirectoryListing& listing)> done);

// On Qt's thread pool: pauses the runtime (stopping the modules), reads the settings
// file again, applyIgnoreList, starts the runtime, then `applyIntegration` (when set)
// with `stored`. Any failure is logged and ends the job.
void applySyncModeLater(PVRuntimeInstance* runtime, const PVSettings& stored, int mode,
                        const QStringList& excluded,
                        std::function<void(const PVSettings& stored)> applyIntegration);

}  // namespace ui
}  // namespace pv
