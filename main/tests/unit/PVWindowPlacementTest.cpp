#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "ui/PVWindowPlacement.h"

using pv::ui::PVWindowPlacement;

namespace {

// 1280 x 800 at a scale factor of 2: the work area in logical pixels.
const QRect kScaled(0, 0, 640, 400);
// A screen with a top panel of 28 pixels, beside a second screen to the right.
const QRect kPanelTop(0, 28, 1280, 772);
const QRect kSecond(1280, 0, 1920, 1080);

}  // namespace

TEST(PVWindowPlacement, FitKeepsEveryWindowInsideTheWorkArea) {
  struct Case {
    const char* name;
    QRect wanted;
    QRect area;
    QRect expected;
  };
  const Case cases[] = {
      {"fits: unchanged", {100, 100, 330, 377}, kPanelTop, {100, 100, 330, 377}},
      {"main window centred on a scaled screen", {-106, -85, 852, 570}, kScaled, {0, 0, 640, 400}},
      {"wizard taller than a scaled screen", {160, 12, 330, 409}, kScaled, {160, 0, 330, 400}},
      {"under the top panel", {10, 0, 300, 200}, kPanelTop, {10, 28, 300, 200}},
      {"past the right and bottom edges", {1200, 700, 300, 200}, kPanelTop, {980, 600, 300, 200}},
      {"on the second screen, past its left edge",
       {1200, 50, 400, 300},
       kSecond,
       {1280, 50, 400, 300}},
      {"an invalid area changes nothing", {-50, -50, 10, 10}, QRect(), {-50, -50, 10, 10}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PVWindowPlacement::fit(c.wanted, c.area), c.expected) << c.name;
  }
}

TEST(PVWindowPlacement, CentredShrinksToTheArea) {
  EXPECT_EQ(PVWindowPlacement::centred(QSize(330, 377), kPanelTop), QRect(475, 225, 330, 377));
  EXPECT_EQ(PVWindowPlacement::centred(QSize(720, 538), kScaled), QRect(0, 0, 640, 400));
  EXPECT_EQ(PVWindowPlacement::centred(QSize(350, 200), kScaled), QRect(145, 100, 350, 200));
}

// A new window leaves the one it came from in sight: beside it where a side has room,
// else below its title bar, so that its title and buttons stay uncovered.
TEST(PVWindowPlacement, BesidesLeavesTheWindowItCameFromInSight) {
  const QRect screen(0, 0, 1280, 800);
  // The main window centred on a 1280 x 800 screen, and the same at the left edge.
  const QRect mainCentred(214, 115, 852, 570);
  const QRect mainLeft(0, 115, 852, 570);
  const QRect widget(930, 400, 330, 377);
  struct Case {
    const char* name;
    QSize size;
    QRect from;
    QRect area;
    QRect expected;
  };
  const int bar = PVWindowPlacement::kTitleBar;
  const Case cases[] = {
      {"preferences over the centred main window: below its title bar",
       {712, 570},
       mainCentred,
       screen,
       {214 + bar, 115 + bar, 712, 570}},
      {"a narrow window at the right of the main window",
       {400, 300},
       mainLeft,
       screen,
       {860, 115, 400, 300}},
      {"left of a window at the right edge", {500, 377}, widget, screen, {422, 400, 500, 377}},
      {"below a short window", {600, 300}, {100, 20, 1100, 200}, screen, {100, 228, 600, 300}},
      {"no room anywhere on a scaled screen: the whole area",
       {712, 570},
       {-106, -85, 852, 570},
       {0, 0, 640, 400},
       {0, 0, 640, 400}},
      {"moved down and right, then kept inside the area",
       {712, 570},
       {500, 200, 700, 580},
       screen,
       {550, 230, 712, 570}},
  };
  for (const Case& c : cases) {
    const QRect placed = PVWindowPlacement::besides(c.size, c.from, c.area);
    EXPECT_EQ(placed, c.expected) << c.name;
    EXPECT_TRUE(c.area.contains(placed)) << c.name;
  }
  // Wherever it lies, the title bar of the window it came from stays uncovered when the
  // screen has room for that.
  for (const Case& c : {cases[0], cases[1], cases[2], cases[3]}) {
    const QRect title(c.from.topLeft(), QSize(c.from.width(), bar));
    EXPECT_FALSE(PVWindowPlacement::besides(c.size, c.from, c.area).intersects(title)) << c.name;
  }
}

// A real window larger than the screen: fixed-size (as the wizard) or with a minimum
// larger than the screen (as the main window); both end up inside the work area, their
// constraints lowered, and a later enlargement is fitted again.
TEST(PVWindowPlacement, WindowsLargerThanTheScreenAreFittedWithTheirConstraints) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect area = screen->availableGeometry();
  const auto inside = [&area](const QWindow& window) {
    return area.contains(window.frameGeometry());
  };
  const QSize tooLarge = area.size() + QSize(120, 90);

  QWindow fixed;
  fixed.setMinimumSize(tooLarge);
  fixed.setMaximumSize(tooLarge);
  fixed.resize(tooLarge);
  PVWindowPlacement::centre(&fixed);
  EXPECT_TRUE(inside(fixed)) << "fixed-size window";
  EXPECT_EQ(fixed.frameGeometry().size(), area.size());
  EXPECT_EQ(fixed.maximumSize(), fixed.size());

  QWindow resizable;
  resizable.setMinimumSize(QSize(area.width() + 60, 300));
  PVWindowPlacement::place(&resizable,
                           QRect(area.x() - 40, area.y() + 10, area.width() + 200, 300));
  EXPECT_TRUE(inside(resizable)) << "resizable window";
  EXPECT_LE(resizable.minimumWidth(), area.width());
  // Its maximum stays: it may still be maximised on a larger screen.
  EXPECT_GT(resizable.maximumWidth(), area.width());

  QWindow growing;
  growing.resize(300, 200);
  PVWindowPlacement::centre(&growing);
  PVWindowPlacement::keepOnScreen(&growing);
  growing.show();
  growing.resize(area.width() + 300, area.height() + 300);
  EXPECT_TRUE(QTest::qWaitFor([&] { return inside(growing); }, 5000))
      << "a page that enlarges the window: " << growing.geometry().x() << ","
      << growing.geometry().y() << " " << growing.width() << "x" << growing.height() << " in "
      << area.width() << "x" << area.height();
}
