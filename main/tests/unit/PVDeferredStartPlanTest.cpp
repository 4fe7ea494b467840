// The deferred start's ordered table of settings states.
#include <gtest/gtest.h>

#include "app/PVDeferredStartPlan.h"

namespace {

using pv::ui::PVDeferredStartPlan;
using Action = PVDeferredStartPlan::Action;

// The combined states fix the order of the rows: 0x2 beats 0x14 and 0x1000, 0x14 beats 0x208, and
// 0x208 beats 0x1000. Swapping two of those rows in the plan would leave the single-condition
// cases passing and fail only these.
TEST(PVDeferredStartPlanTest, FirstMatchingRowWins) {
  struct Case {
    const char* name;
    uint32_t state;
    bool silent;
    Action action;
    // Compared only when the decided action is one of the two login ones. For ShowLogin, -1 is the
    // value loginPage must return; in the other rows it is filler.
    int page;
  };
  // A row matches on its whole pattern: 0x208 asks about the folder, while 0x200 or 0x4 alone
  // falls through to StopQuietly. Silent turns 0x24 and 0x44 from a login into a quiet stop, but
  // leaves 0x14 and 0x804 as they are.
  const Case cases[] = {
      {"first start", 0x2, false, Action::ClearStateAndShowLogin, -1},
      {"first start, silent", 0x2, true, Action::ClearStateSilently, -1},
      {"no settings file wins over everything", 0x2 | 0x14 | 0x1000, false,
       Action::ClearStateAndShowLogin, -1},
      {"no user", 0x14, false, Action::ShowLogin, -1},
      {"no user, even silent", 0x14, true, Action::ShowLogin, -1},
      {"no server", 0x24, false, Action::ShowLogin, -1},
      {"no server, silent", 0x24, true, Action::StopQuietly, -1},
      {"undecryptable password", 0x44, false, Action::ShowLogin, -1},
      {"undecryptable password, silent", 0x44, true, Action::StopQuietly, -1},
      {"empty password", 0x804, false, Action::ShowLoginEmailPage, 3},
      {"empty password, silent", 0x804, true, Action::ShowLoginEmailPage, 3},
      {"no sync folder", 0x108, false, Action::ShowLogin, -1},
      {"sync folder missing", 0x208, false, Action::AskSyncFolderMissing, -1},
      {"sync folder of another user", 0x408, false, Action::AskSyncFolderOtherUser, -1},
      {"account problem before folder problem", 0x14 | 0x208, false, Action::ShowLogin, -1},
      {"newer settings", 0x1000, false, Action::VersionConflict, -1},
      {"newer settings, silent", 0x1000, true, Action::VersionConflict, -1},
      {"folder problem before the version", 0x208 | 0x1000, false, Action::AskSyncFolderMissing,
       -1},
      {"a lone group bit", 0x4, false, Action::StopQuietly, -1},
      {"a lone folder bit", 0x200, false, Action::StopQuietly, -1},
      {"all well", 0x0, false, Action::StartAccount, -1},
      {"all well, silent", 0x0, true, Action::StartAccount, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Action action = PVDeferredStartPlan::decide(c.state, c.silent);
    EXPECT_EQ(action, c.action);
    if (action == Action::ShowLogin || action == Action::ShowLoginEmailPage) {
      EXPECT_EQ(PVDeferredStartPlan::loginPage(action), c.page);
    }
  }
}

}  // namespace
