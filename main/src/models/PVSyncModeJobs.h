#pragma once

#include <QStringList>

namespace pv {
class PVRuntimeInstance;
namespace ui {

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

}  // namespace ui
}  // namespace pv
