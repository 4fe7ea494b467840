/*
 * Picks the one action of a deferred start from the settings state and the silent flag, without
 * side effects; carrying it out is left to the caller.
 */
#include "app/PVDeferredStartPlan.h"

namespace pv {
namespace ui {

namespace {

bool all(uint32_t state, uint32_t mask) { return (state & mask) == mask; }

}  // namespace

PVDeferredStartPlan::Action PVDeferredStartPlan::decide(uint32_t s, bool silent) {
  if (all(s, 0x2)) return silent ? Action::ClearStateSilently : Action::ClearStateAndShowLogin;
  if (all(s, 0x14)) return Action::ShowLogin;
  if (all(s, 0x24) || all(s, 0x44)) return silent ? Action::StopQuietly : Action::ShowLogin;
  if (all(s, 0x804)) return Action::ShowLoginEmailPage;
  if (all(s, 0x108)) return Action::ShowLogin;
  if (all(s, 0x208)) return Action::AskSyncFolderMissing;
  if (all(s, 0x408)) return Action::AskSyncFolderOtherUser;
  if (all(s, 0x1000)) return Action::VersionConflict;
  // A partly set mask matches nothing above: 0x4 alone fails 0x14, 0x24, 0x44 and 0x804, so it
  // stops here instead of starting the account.
  if (s != 0) return Action::StopQuietly;
  return Action::StartAccount;
}

int PVDeferredStartPlan::loginPage(Action action) {
  return action == Action::ShowLoginEmailPage ? 3 : -1;
}

}  // namespace ui
}  // namespace pv
