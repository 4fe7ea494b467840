// The icon's own menu mirrors the widget's settings menu: entries and separators in
// order, captions that follow the model without new entries (a panel that shows the menu
// keeps its items), a rebuilt shape, and a chosen entry that runs its row's action once.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QStringList>

#include "models/PVUIMenuDataModel.h"
#include "tray/PVTrayNativeMenu.h"

namespace {

using pv::ui::PVTrayNativeMenu;
using pv::ui::PVUIMenuDataModel;

void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

QStringList shown(const QMenu* menu) {
  QStringList texts;
  for (const QAction* action : menu->actions()) {
    texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
  }
  return texts;
}

TEST(PVTrayNativeMenuTest, MirrorsTheSettingsMenuAndRunsTheChosenRow) {
  PVUIMenuDataModel model;
  QStringList ran;
  auto entry = [&ran, &model](const QString& text) {
    model.addAction(text, [&ran, text] { ran << text; });
  };
  entry("Pause syncing");
  entry("Pin widget");
  model.appendSeparator();
  entry("Quit Parvel Foldwise");
  PVTrayNativeMenu mirror(&model);
  EXPECT_EQ(shown(mirror.menu()),
            QStringList({"Pause syncing", "Pin widget", "-", "Quit Parvel Foldwise"}));

  // A caption changes in place: the same entries, the new text.
  const QList<QAction*> before = mirror.menu()->actions();
  model.setEntryText(0, "Resume syncing");
  settle();
  EXPECT_EQ(mirror.menu()->actions(), before);
  EXPECT_EQ(shown(mirror.menu()).first(), "Resume syncing");

  // A chosen entry runs its row's action once the menu has delivered the choice.
  mirror.menu()->actions().at(1)->trigger();
  EXPECT_TRUE(ran.isEmpty());
  settle();
  EXPECT_EQ(ran, QStringList({"Pin widget"}));

  // A choice that arrives after the menu became another one runs nothing.
  mirror.menu()->actions().at(1)->trigger();
  model.clear();
  entry("Sign in");
  entry("Quit Parvel Foldwise");
  settle();
  EXPECT_EQ(ran, QStringList({"Pin widget"}));
  EXPECT_EQ(shown(mirror.menu()), QStringList({"Sign in", "Quit Parvel Foldwise"}));
  mirror.menu()->actions().at(0)->trigger();
  settle();
  EXPECT_EQ(ran, QStringList({"Pin widget", "Sign in"}));
}

}  // namespace
