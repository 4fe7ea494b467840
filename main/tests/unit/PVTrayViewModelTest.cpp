// The tray widget's view model: the recent files (moves, the cap, names and folders)
// and the settings menu.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "modules/core/src/common/PVFile.h"
#include "tray/PVTrayViewModel.h"

namespace {

using pv::ui::PVDataModelItemPtr;
using pv::ui::PVTrayRecentFilesModel;
using pv::ui::PVTrayViewModel;

// Builds a separate object on each call, so rows are found again by path when such an item is
// passed to the model.
PVDataModelItemPtr itemAt(const std::string& path) {
  pv::PVFile file;
  file.path = path;
  return PVDataModelItemPtr(
      new PVDataModelItem(file, true, 1.0, PVDataModelItem::PVSyncStateSynced));
}

// Reads the rows from the top down, the latest report first.
QStringList paths(const PVTrayRecentFilesModel& model) {
  QStringList out;
  for (int row = 0; row < model.count(); ++row) out << model.item(row)->filePath();
  return out;
}

// The name and parent come from static functions on the raw path. The name needs to be told
// whether the path is a directory; the parent is worked out from the path alone, by dropping what
// follows the last separator. "Docs\Plans\" therefore gives "Docs/Plans", the folder itself.
TEST(PVTrayViewModel, NamesAndFoldersOfRows) {
  struct Case {
    const char* path;
    bool directory;
    const char* name;
    const char* parent;
  };
  const Case cases[] = {
      {"Docs\\Plans\\q1.txt", false, "q1.txt", "Docs/Plans"},
      {"Docs\\Plans\\", true, "Plans", "Docs/Plans"},
      {"top.txt", false, "top.txt", ""},
      {"Docs/unix.txt", false, "unix.txt", "Docs"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PVTrayRecentFilesModel::displayName(c.path, c.directory), c.name) << c.path;
    EXPECT_EQ(PVTrayRecentFilesModel::displayParent(c.path), c.parent) << c.path;
  }
}

TEST(PVTrayViewModel, ReportsMoveToTheTopAndKeepFifteenRows) {
  PVTrayRecentFilesModel model;
  QSignalSpy counts(&model, &PVTrayRecentFilesModel::countChanged);
  // Every insert goes to row 0 and reports one count change, so f14 ends on top and f0 at the
  // bottom.
  for (int i = 0; i < 15; ++i) model.upsertItem(itemAt("f" + std::to_string(i) + ".txt"));
  EXPECT_EQ(model.count(), 15);
  EXPECT_EQ(counts.count(), 15);
  EXPECT_EQ(model.item(0)->filePath(), "f14.txt");

  // A listed file moves to the top; the count stays.
  model.upsertItem(itemAt("f3.txt"));
  EXPECT_EQ(model.count(), 15);
  // A move within the list must not emit countChanged, so the total stays at the 15 from the
  // inserts.
  EXPECT_EQ(counts.count(), 15);
  EXPECT_EQ(paths(model).mid(0, 2), QStringList({"f3.txt", "f14.txt"}));
  EXPECT_EQ(paths(model).count("f3.txt"), 1);

  // The sixteenth file drops the last row.
  const QString last = model.item(14)->filePath();
  // Drops f0.txt, whose path was read beforehand because the row is gone after this call.
  model.upsertItem(itemAt("new.txt"));
  EXPECT_EQ(model.count(), 15);
  EXPECT_EQ(model.item(0)->filePath(), "new.txt");
  EXPECT_FALSE(paths(model).contains(last));

  // Letter case makes another file.
  model.upsertItem(itemAt("NEW.txt"));
  EXPECT_EQ(paths(model).mid(0, 2), QStringList({"NEW.txt", "new.txt"}));

  // Progress goes to the listed row's own item; removal drops the row.
  model.setItemProgress(itemAt("new.txt"), 0.25);
  // The value is checked both on the stored item and through the role that views read, so the two
  // cannot drift apart.
  EXPECT_FLOAT_EQ(model.item(1)->syncPercent(), 0.25f);
  EXPECT_DOUBLE_EQ(model.data(model.index(1), PVTrayRecentFilesModel::SyncPercentRole).toDouble(),
                   0.25);
  model.removeItem(itemAt("new.txt"));
  EXPECT_EQ(model.count(), 14);
  // Row 14 is one past the end after the removal, and the role on the next line is one past the
  // highest used here; both must give an invalid value.
  EXPECT_FALSE(model.data(model.index(14), PVTrayRecentFilesModel::FileNameRole).isValid());
  EXPECT_FALSE(model.data(model.index(0), PVTrayRecentFilesModel::SystemIconUrlRole + 1).isValid());
}

TEST(PVTrayViewModel, MenuEntriesAndTheirActions) {
  PVTrayViewModel model;
  // Raised by the first entry alone; the separator has no action and "Two" is given an empty one.
  int ran = 0;
  model.appendMenuEntry("One", [&ran] { ++ran; });
  model.appendMenuSeparator();
  model.appendMenuEntry("Two", {});
  EXPECT_EQ(model.menuCount(), 3);
  EXPECT_EQ(model.menuText(1), "-");
  auto* menu = model.settingsMenuModel();
  EXPECT_FALSE(menu->data(menu->index(1), pv::ui::PVTrayMenuModel::EnabledRole).toBool());

  // Watches the model and the entry separately: setting the same caption again tells the views but
  // leaves the entry's own signal silent.
  QSignalSpy changed(menu, &QAbstractItemModel::dataChanged);
  QSignalSpy text(menu->entry(0), &pv::ui::PVTrayMenuEntry::textChanged);
  model.setMenuEntryText(0, "One");
  EXPECT_EQ(text.count(), 0) << "the same caption is no change";
  EXPECT_EQ(changed.count(), 1) << "but the views are told";
  model.setMenuEntryText(0, "Uno");
  EXPECT_EQ(text.count(), 1);

  // One real entry, then the separator and a row on either side of the valid range 0 to 2. The
  // last three calls must do nothing, so the counter stops at 1.
  model.triggerMenu(0);
  model.triggerMenu(1);
  model.triggerMenu(-1);
  model.triggerMenu(3);
  EXPECT_EQ(ran, 1);
}

}  // namespace
