#pragma once

#include <cstdint>

namespace pv {
namespace ui {

// What the deferred start does for a settings state (the bit set of
// pv::PVSettings::getSettingsState) and the silent flag: the first matching row of an
// ordered table, in which a mask matches when all of its bits are set.
//
//   order  test               action
//   1      bit 0x2            clear the state; silent: log and stop; else the wizard
//   2      mask 0x14          the wizard (also when silent)
//   3      mask 0x24 or 0x44  silent: stop quietly; else the wizard
//   4      mask 0x804         the wizard on its e-mail page (3)
//   5      mask 0x108         the wizard
//   6      mask 0x208         ask: the sync folder is missing (resync or quit)
//   7      mask 0x408         ask: the sync folder belongs to another user
//   8      bit 0x1000         tell the user to run the current version, then quit
//   9      any other value    nothing
//   10     0                  start the account
// Stateless.
class PVDeferredStartPlan {
 public:
  enum class Action {
    ClearStateAndShowLogin,  // row 1, not silent
    ClearStateSilently,      // row 1, silent: log "Starting in the silent mode..."
    ShowLogin,               // rows 2, 3 and 5
    ShowLoginEmailPage,      // row 4
    StopQuietly,             // row 3 silent, row 9
    AskSyncFolderMissing,    // row 6
    AskSyncFolderOtherUser,  // row 7
    VersionConflict,         // row 8
    StartAccount,            // row 10
  };

  PVDeferredStartPlan() = delete;

  static Action decide(uint32_t settingsState, bool silent);
  // The wizard page of the ShowLogin actions: 3 for ShowLoginEmailPage, else -1.
  static int loginPage(Action action);
};

}  // namespace ui
}  // namespace pv
