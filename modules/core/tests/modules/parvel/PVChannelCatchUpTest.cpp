// The comparison of the server's tree that each opening of the notification channel asks
// for, with a back-off of its own: a channel that keeps dropping has the tree listed again
// about once a minute at most, never at each opening, and nothing it may have missed goes
// unasked.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/modules/parvel/PVChannelCatchUp.h"
#include "modules/core/tests/storage/PVTestSQLite.h"
#include "runtime/tests/support/OVTempDir.h"

namespace pvtest {
namespace {

using pv::sync::parvel::PVChannelCatchUp;
using Clock = PVChannelCatchUp::Clock;

TEST(PVChannelCatchUpTest, OpeningsOfAChannelThatKeepsDroppingAreCaughtUpOnceAMinute) {
  useSQLite();
  ov::test::TempDir data;
  ov::OVAutoPtr<pv::PVContextInstance> context(
      new pv::PVContextInstance(ov::fs::OVPath((data.native() + "/").c_str())));
  const Clock::time_point start = Clock::now();
  Clock::time_point now = start;
  PVChannelCatchUp catchUp(context, std::chrono::seconds(10), std::chrono::seconds(60),
                           [&now] { return now; });
  pv::PVEngineActivity& activity = context->activity();

  enum Step { Opened, Dropped, PassBegins };
  struct Case {
    double at;  // seconds after the start
    Step step;
    std::optional<double> due;  // when the standing comparison is due afterwards
  };
  const std::vector<Case> cases = {
      {0, Opened, 0},  // the first opening: the start's full pass answers it
      {0.5, PassBegins, std::nullopt},
      {2, Dropped, std::nullopt},
      {2.3, Opened, 12.3},  // the connection did not last: the first step
      {4.3, Dropped, 12.3},
      {4.8, Opened, 12.3},  // answered by the pass already asked for
      {12.3, PassBegins, std::nullopt},
      {14.3, Dropped, std::nullopt},
      {14.6, Opened, 54.6},  // the step doubled twice, one opening each
      {54.6, PassBegins, std::nullopt},
      {56.6, Dropped, std::nullopt},
      {56.9, Opened, 116.9},  // at most a minute
      {58.9, Dropped, 116.9},
      {59.2, Opened, 116.9},
      {116.9, PassBegins, std::nullopt},
      {300, Dropped, std::nullopt},
      {301, Opened, 301},  // after a connection that lasted: at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("at " + std::to_string(c.at) + " s");
    now = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(c.at));
    switch (c.step) {
      case Opened:
        catchUp.onConnectionOpened();
        break;
      case Dropped:
        catchUp.onConnectionError();
        break;
      case PassBegins:
        activity.takeServerPassRequest();
        break;
    }
    const std::optional<Clock::time_point> due = activity.serverPassDue();
    ASSERT_EQ(due.has_value(), c.due.has_value());
    if (due) {
      EXPECT_EQ(std::chrono::round<std::chrono::milliseconds>(*due - start).count(),
                static_cast<long long>(*c.due * 1000));
    }
  }
}

}  // namespace
}  // namespace pvtest
