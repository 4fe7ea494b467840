// The tray's view of the shared widget model: the recent files (moves, the cap, names
// and folders) and the settings menu, driven through the adapter the tray uses.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "models/PVMenuItemModel.h"
#include "models/PVUIMenuDataModel.h"
#include "models/PVUIWidgetDataModel.h"
#include "modules/core/src/common/PVFile.h"
#include "tray/PVTrayViewModelAdapter.h"

namespace {

using pv::ui::PVDataModelItemPtr;
using pv::ui::PVTrayViewModelAdapter;
using pv::ui::PVUIWidgetDataModel;

// Each call makes a new item object, so when a test passes one in to move, update or remove a row,
// the match has to come from the path and not from the pointer.
PVDataModelItemPtr itemAt(const std::string& path, bool directory = false) {
  pv::PVFile file;
  file.path = path;
  file.isDirectory = directory;
  return PVDataModelItemPtr(
      new PVDataModelItem(file, true, 1.0, PVDataModelItem::PVSyncStateSynced));
}

// Lists the paths from the top row down, so index 0 is the latest report.
QStringList paths(const PVTrayViewModelAdapter& model) {
  QStringList out;
  for (int row = 0; row < model.recentCount(); ++row) out << model.recentItem(row)->filePath();
  return out;
}

// Both kinds of slash separate folders, and the parent is shown with forward slashes. A
// directory's path ends in a separator; its name is the last part, "Plans", while its parent text
// still includes that part, "Docs/Plans". A file at the root has an empty parent.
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
    const PVDataModelItemPtr item = itemAt(c.path, c.directory);
    EXPECT_EQ(PVUIWidgetDataModel::filenameOf(*item), c.name) << c.path;
    EXPECT_EQ(PVUIWidgetDataModel::parentOf(*item), c.parent) << c.path;
  }
}

TEST(PVTrayViewModel, ReportsMoveToTheTopAndKeepFifteenRows) {
  QObject owner;
  PVTrayViewModelAdapter model(&owner);
  PVUIWidgetDataModel* rows = model.widgetModel()->recentFilesModel();
  // Connected before the first insert, so it counts the growth of the list from empty.
  QSignalSpy counts(rows, &PVUIWidgetDataModel::countChanged);
  // Each new file goes in at row 0, which leaves f14 on top and f0 in the last row, with one
  // countChanged for each of the 15 inserts.
  for (int i = 0; i < 15; ++i) model.upsertRecent(itemAt("f" + std::to_string(i) + ".txt"));
  EXPECT_EQ(model.recentCount(), 15);
  EXPECT_EQ(counts.count(), 15);
  EXPECT_EQ(model.recentItem(0)->filePath(), "f14.txt");

  // A listed file moves to the top; the count stays.
  model.upsertRecent(itemAt("f3.txt"));
  EXPECT_EQ(model.recentCount(), 15);
  EXPECT_EQ(counts.count(), 15);
  // f14 was on top before, so it is now second.
  EXPECT_EQ(paths(model).mid(0, 2), QStringList({"f3.txt", "f14.txt"}));
  EXPECT_EQ(paths(model).count("f3.txt"), 1);

  // The sixteenth file drops the last row.
  const QString last = model.recentItem(14)->filePath();
  // The last path is read before this insert, since the insert pushes that row (f0.txt) out.
  model.upsertRecent(itemAt("new.txt"));
  EXPECT_EQ(model.recentCount(), 15);
  EXPECT_EQ(model.recentItem(0)->filePath(), "new.txt");
  EXPECT_FALSE(paths(model).contains(last));

  // Letter case makes another file.
  model.upsertRecent(itemAt("NEW.txt"));
  EXPECT_EQ(paths(model).mid(0, 2), QStringList({"NEW.txt", "new.txt"}));

  // Progress goes to the listed row's own item; removal drops the row.
  model.setRecentProgress(itemAt("new.txt"), 0.25);
  // The item passed in is a separate object with the same path; the value has to arrive in the
  // item the list holds. 0.25 is exact in binary, so it survives the way through float and back to
  // double.
  EXPECT_FLOAT_EQ(model.recentItem(1)->syncPercent(), 0.25f);
  EXPECT_DOUBLE_EQ(rows->data(rows->index(1), PVUIWidgetDataModel::SyncPercentRole).toDouble(),
                   0.25);
  model.removeRecent(itemAt("new.txt"));
  EXPECT_EQ(model.recentCount(), 14);
  // With 14 rows left the last index is 13, so row 14 gives an invalid value instead of stale
  // data.
  EXPECT_FALSE(rows->data(rows->index(14), PVUIWidgetDataModel::FilenameRole).isValid());
  // One past the highest role used here: an unknown role gives an invalid value too.
  EXPECT_FALSE(rows->data(rows->index(0), PVUIWidgetDataModel::SystemIconUrlRole + 1).isValid());
  EXPECT_FALSE(model.recentItem(14)) << "no item outside the list";
}

// The page's next page of records is appended, and the records handed over are taken.
TEST(PVTrayViewModel, PagesAreAppendedAndTheRecordsTaken) {
  // Both calls take the vector by reference and leave it empty, so a caller must not read its page
  // afterwards. Rows keep the order of the page, unlike single reports, which go on top: p0 to p7
  // fill rows 0 to 7 and n0 lands in row 8.
  QObject owner;
  PVTrayViewModelAdapter model(&owner);
  std::vector<pv::PVFile> page(8);
  for (size_t i = 0; i < page.size(); ++i) page[i].path = "p" + std::to_string(i);
  model.setRecentFiles(page);
  EXPECT_TRUE(page.empty());
  std::vector<pv::PVFile> next(3);
  for (size_t i = 0; i < next.size(); ++i) next[i].path = "n" + std::to_string(i);
  model.appendRecentFiles(next);
  EXPECT_TRUE(next.empty());
  EXPECT_EQ(model.recentCount(), 11);
  EXPECT_EQ(model.recentItem(8)->filePath(), "n0");
  model.clearRecent();
  EXPECT_EQ(model.recentCount(), 0);
}

TEST(PVTrayViewModel, MenuEntriesAndTheirActions) {
  QObject owner;
  PVTrayViewModelAdapter model(&owner);
  int ran = 0;
  model.appendMenuEntry("One", [&ran] { ++ran; });
  model.appendMenuSeparator();
  model.appendMenuEntry("Two", {});
  EXPECT_EQ(model.menuCount(), 3);
  EXPECT_EQ(model.menuText(1), "-");
  // The adapter's menu calls act on this shared model, so its rows, roles and signals can be
  // checked directly.
  auto* menu = model.widgetModel()->settingsMenuModel();
  EXPECT_FALSE(menu->data(menu->index(1), menu->role("enabled")).toBool());

  // Both spies start after the menu is filled, so they count caption changes alone.
  QSignalSpy changed(menu, &QAbstractItemModel::dataChanged);
  QSignalSpy text(menu->entryAt(0), &pv::ui::PVMenuItemModel::textChanged);
  model.setMenuEntryText(0, "One");
  EXPECT_EQ(text.count(), 0) << "the same caption is no change";
  EXPECT_EQ(changed.count(), 1) << "but the views are told";
  model.setMenuEntryText(0, "Uno");
  EXPECT_EQ(text.count(), 1);

  // Row 1 is the separator, and -1 and 3 lie just outside the three rows; these must be ignored,
  // which leaves one run from row 0.
  model.triggerMenu(0);
  model.triggerMenu(1);
  model.triggerMenu(-1);
  model.triggerMenu(3);
  EXPECT_EQ(ran, 1);
}

// An entry whose action rebuilds the menu (signing out from the menu does) is dropped
// while its own trigger is running.
TEST(PVTrayViewModel, AnActionMayRebuildTheMenu) {
  QObject owner;
  PVTrayViewModelAdapter model(&owner);
  int ran = 0;
  // clearMenu() removes the entry whose function is still executing, so the model has to keep that
  // function alive until it returns. The new entry captures `ran` itself, a local of the test, and
  // so does not depend on the outer function's life.
  model.appendMenuEntry("Rebuild", [&] {
    ++ran;
    model.clearMenu();
    model.appendMenuEntry("Fresh", [&ran] { ran += 10; });
  });
  model.triggerMenu(0);
  EXPECT_EQ(ran, 1);
  ASSERT_EQ(model.menuCount(), 1);
  EXPECT_EQ(model.menuText(0), "Fresh");
  model.triggerMenu(0);
  // 1 from the first run plus 10 from the new entry; a second run of the old action would have
  // given 2.
  EXPECT_EQ(ran, 11);
}

}  // namespace
