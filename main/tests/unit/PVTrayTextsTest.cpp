// The tray's time and progress texts and where the widget opens.
#include <gtest/gtest.h>

#include <QLocale>

#include "tray/PVTrayPlacement.h"
#include "tray/PVTrayTexts.h"

namespace {

using pv::ui::PVTrayPlacement;
using pv::ui::PVTrayTexts;

// The unit is picked from the raw seconds and the amount is then rounded up, so 61 seconds read as
// 2 minutes, and 3599 give 60 minutes while 3600 switch to hours. A negative time counts as 0.
// From 864000 seconds, ten full days, the number gives way to the infinity sign. The expected
// texts are the untranslated source texts, hence "1 minutes".
TEST(PVTrayTexts, TimeLeft) {
  struct Case {
    qint64 seconds;
    const char* text;
  };
  const Case cases[] = {
      {-5, "0 second(s) left"},
      {0, "0 second(s) left"},
      {59, "59 second(s) left"},
      {60, "1 minutes left"},
      {61, "2 minutes left"},
      {3599, "60 minutes left"},
      {3600, "1 hours left"},
      {3601, "2 hours left"},
      {86399, "24 hours left"},
      {86400, "1 days left"},
      {863999, "10 days left"},
      {864000, "\u221e days left"},
      {9000000000LL, "\u221e days left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PVTrayTexts::timeLeftText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
  }
}

// The percentage is cut off and not rounded: 0.426 gives 42 and 0.999 gives 99, so 100% does not
// show before the progress reaches 1.0. Values outside 0 to 1 are pulled to the nearer end.
TEST(PVTrayTexts, ProgressIsClampedInTheTextOnly) {
  struct Case {
    double progress;
    const char* text;
  };
  const Case cases[] = {{1.7, "Syncing 100%"},
                        {-0.2, "Syncing 0%"},
                        {0.426, "Syncing 42%"},
                        {0.999, "Syncing 99%"},
                        {1.0, "Syncing 100%"}};
  for (const Case& c : cases) {
    EXPECT_EQ(PVTrayTexts::progressText(c.progress), QString::fromUtf8(c.text)) << c.progress;
  }
}

// The day is decided by the calendar date and not by elapsed hours. The fixed `now` is handed to
// the function, so the result does not depend on the day of the run.
TEST(PVTrayTexts, LastSyncByCalendarDay) {
  const QDateTime now(QDate(2026, 3, 12), QTime(10, 30));
  // The expected texts are formatted with the same system locale, so the test holds under a
  // 12-hour or a 24-hour clock.
  const QLocale locale = QLocale::system();
  const auto at = [](const QDate& date, const QTime& time) {
    return QDateTime(date, time).toSecsSinceEpoch();
  };
  // 34 hours and 31 minutes before `now`, yet two dates back, so the full date and time is due
  // instead of "Yesterday".
  const QDateTime older(QDate(2026, 3, 10), QTime(23, 59));
  struct Case {
    const char* name;
    qint64 seconds;
    QString text;
  };
  const Case cases[] = {
      {"never", -1, QStringLiteral("Not synced yet")},
      {"earlier today", at(now.date(), QTime(0, 5)),
       QStringLiteral("Today ") + locale.toString(QTime(0, 5), QLocale::ShortFormat)},
      {"just now", now.toSecsSinceEpoch(),
       QStringLiteral("Today ") + locale.toString(now.time(), QLocale::ShortFormat)},
      {"yesterday late", at(QDate(2026, 3, 11), QTime(23, 50)),
       QStringLiteral("Yesterday ") + locale.toString(QTime(23, 50), QLocale::ShortFormat)},
      {"two days ago", older.toSecsSinceEpoch(), locale.toString(older, QLocale::ShortFormat)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PVTrayTexts::lastSyncText(c.seconds, now), c.text) << c.name;
  }
}

// The centre is the left edge plus half the width: 1240 + 12 = 1252. QRect::center() would give
// 1251, because its right edge is left + width - 1.
TEST(PVTrayPlacement, AnchorIsTheIconCentreElseTheCursor) {
  const QPoint cursor(700, 10);
  EXPECT_EQ(PVTrayPlacement::anchor(QRect(1240, 770, 24, 24), cursor), QPoint(1252, 782));
  EXPECT_EQ(PVTrayPlacement::anchor(QRect(5, 5, 1, 1), cursor), QPoint(5, 5));
  // StatusNotifierItem hosts report no geometry.
  EXPECT_EQ(PVTrayPlacement::anchor(QRect(), cursor), cursor);
}

// The anchor is compared with the middle of the work area to choose the corner, and it may lie
// outside the area, as a click on the top panel does. Lower right in the first case is x = 1280 -
// 372 = 908 and y = 28 + 772 - 550 = 250. A window larger than the area is cut to it, side by
// side.
TEST(PVTrayPlacement, WidgetGoesToTheNearestCornerOfTheWorkArea) {
  const QSize size(372, 550);
  const QRect panelTop(0, 28, 1280, 772);   // a top panel of 28 pixels
  const QRect second(1280, 0, 1920, 1080);  // a second screen to the right
  struct Case {
    const char* name;
    QPoint anchor;
    QRect area;
    QRect expected;
  };
  const Case cases[] = {
      {"lower right", {1270, 790}, panelTop, {908, 250, 372, 550}},
      {"upper right", {1270, 14}, panelTop, {908, 28, 372, 550}},
      {"upper left", {10, 14}, panelTop, {0, 28, 372, 550}},
      {"lower left", {10, 790}, panelTop, {0, 250, 372, 550}},
      {"second screen, its left half", {1300, 1070}, second, {1280, 530, 372, 550}},
      {"second screen, its right half", {3190, 5}, second, {2828, 0, 372, 550}},
      {"area smaller than the window", {390, 290}, QRect(0, 0, 300, 300), {0, 0, 300, 300}},
      // 1280 x 800 at a scale factor of 2: 640 x 400 logical pixels; the bottom stays on it.
      {"scaled screen, lower right", {630, 390}, QRect(0, 0, 640, 400), {268, 0, 372, 400}},
      {"scaled screen, upper left", {5, 5}, QRect(0, 0, 640, 400), {0, 0, 372, 400}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PVTrayPlacement::place(c.anchor, c.area, size), c.expected) << c.name;
  }
}

}  // namespace
