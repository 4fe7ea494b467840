/*
 * Exercises the Qt models behind the widget without any QML: the recent-files list, the settings
 * menu and the widget's own state. Each test calls a model's public methods directly and checks
 * both the resulting rows or values and the signals, recorded by QSignalSpy objects. A spy counts
 * only from its creation, so where it stands decides which changes it sees. The small helpers
 * build file records and list items from bare paths, so a path alone describes a row.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <cmath>
#include <vector>

#include "models/PVDataModelItem.h"
#include "models/PVMenuItemModel.h"
#include "models/PVUIMenuDataModel.h"
#include "models/PVUIWidgetDataModel.h"
#include "models/PVUIWidgetModel.h"
#include "modules/core/src/common/PVFile.h"

using pv::ui::PVMenuItemModel;
using pv::ui::PVUIMenuDataModel;
using pv::ui::PVUIWidgetDataModel;
using pv::ui::PVUIWidgetModel;

namespace {

// A trailing backslash makes the record a directory: "A\B\" is one, "f1" is not. The empty check
// comes first because back() on an empty string is undefined.
pv::PVFile record(const std::string& path) {
  pv::PVFile file;
  file.path = path;
  file.isDirectory = !path.empty() && path.back() == '\\';
  file.modified = "2026-01-01 00:00:00";
  return file;
}

// Each call allocates a new item, so two calls with one path give distinct objects. The tests use
// this to tell matching by path from matching by pointer.
PVUIWidgetDataModel::model_type_managed reported(const std::string& path) {
  return PVUIWidgetDataModel::model_type_managed(
      new PVDataModelItem(record(path), true, 0.0, PVDataModelItem::PVSyncStateSyncing));
}

// The range is half open: records(8, 8) gives f8 to f15, which continues records(0, 8) without a
// gap or a duplicate.
std::vector<pv::PVFile> records(int first, int count) {
  std::vector<pv::PVFile> out;
  for (int i = first; i < first + count; ++i) out.push_back(record("f" + std::to_string(i)));
  return out;
}

QString nameAt(const PVUIWidgetDataModel& model, int row) {
  return model.data(model.index(row, 0), PVUIWidgetDataModel::FilenameRole).toString();
}

}  // namespace

// Each case fills a fresh model, reports one item and checks the row signals. With 15 rows f0 to
// f14, reporting "new" removes row 14 and inserts row 0, so the count stays 15.
TEST(PVUIWidgetDataModel, ReportsMoveInsertAndKeepTheCap) {
  struct Case {
    const char* name;
    int listed;          // rows before the report (f0 .. f<listed-1>)
    const char* report;  // path of the reported item
    int countAfter;
    // Numbered as the list stood before the insertion: f3 leaves row 3 of five. Were the new row
    // inserted first, the signal would carry 4 instead.
    int removedRow;  // -1: nothing removed
    // Follows the net count only: a removal paired with an insertion must not announce a change.
    bool countSignal;
  };
  const Case cases[] = {
      {"new file into a short list", 3, "new", 4, -1, true},
      {"listed file moves to the top", 5, "f3", 5, 3, false},
      {"sixteenth file drops the last row", 15, "new", 15, 14, false},
      {"after paging to 24 rows, row 23 goes", 24, "new", 24, 23, false},
      {"same path in other case is another row", 3, "F1", 4, -1, true},
  };
  for (const Case& c : cases) {
    PVUIWidgetDataModel model;
    // A named vector is needed because setFiles leaves its argument empty, which the check below
    // relies on.
    std::vector<pv::PVFile> page = records(0, c.listed);
    model.setFiles(page);
    EXPECT_TRUE(page.empty()) << c.name;
    // The spies are created after setFiles, so the signals of the initial fill are not counted.
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy count(&model, &PVUIWidgetDataModel::countChanged);
    const auto item = reported(c.report);
    model.upsertItem(item);
    EXPECT_EQ(model.count(), c.countAfter) << c.name;
    EXPECT_EQ(nameAt(model, 0), QString::fromLatin1(c.report)) << c.name;
    EXPECT_EQ(model.itemAt(0).get(), item.get()) << c.name;  // the reported item itself
    ASSERT_EQ(inserted.count(), 1) << c.name;
    // Argument 0 of the row signals is the parent index; argument 1 is the first row affected.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 0) << c.name;
    if (c.removedRow < 0) {
      EXPECT_EQ(removed.count(), 0) << c.name;
    } else {
      ASSERT_EQ(removed.count(), 1) << c.name;
      EXPECT_EQ(removed.at(0).at(1).toInt(), c.removedRow) << c.name;
    }
    EXPECT_EQ(count.count(), c.countSignal ? 1 : 0) << c.name;
  }
}

TEST(PVUIWidgetDataModel, ProgressRemovalAndPaging) {
  PVUIWidgetDataModel model;
  std::vector<pv::PVFile> page = records(0, 8);
  model.setFiles(page);
  QSignalSpy count(&model, &PVUIWidgetDataModel::countChanged);
  // Paging may go past 15 rows: 8 listed and 8 appended give 16, and nothing is dropped as it
  // would be for a reported item.
  model.appendFiles(records(8, 8));
  EXPECT_EQ(model.count(), 16);
  ASSERT_EQ(count.count(), 1);
  EXPECT_EQ(count.at(0).at(0).toInt(), 16);
  // An empty page changes no count, so the spy stays at one signal.
  model.appendFiles({});
  EXPECT_EQ(count.count(), 1);

  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  const auto probe = reported("f2");  // the same path, another item
  // The row is found by path, so the probe updates f2 at row 2 although the model holds another
  // object. Argument 2 of dataChanged lists the roles, here the percentage alone.
  model.setItemProgress(probe, 0.25);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(2).value<QList<int>>(),
            QList<int>{PVUIWidgetDataModel::SyncPercentRole});
  EXPECT_DOUBLE_EQ(model.data(model.index(2, 0), PVUIWidgetDataModel::SyncPercentRole).toDouble(),
                   0.25);
  // An item whose path is not listed adds no row and signals nothing.
  model.setItemProgress(reported("absent"), 0.5);
  EXPECT_EQ(changed.count(), 1);

  model.removeItem(probe);
  EXPECT_EQ(model.count(), 15);
  EXPECT_EQ(model.indexOf(probe), -1);
  model.clearFiles();
  EXPECT_EQ(model.count(), 0);
}

TEST(PVUIWidgetDataModel, RolesAndInvalidQueries) {
  PVUIWidgetDataModel model;
  std::vector<pv::PVFile> page = {record("A\\B\\report.txt"), record("A\\B\\")};
  model.setFiles(page);
  struct Case {
    int row;
    const char* filename;
    const char* parent;
  };
  // For a file the parent is the folder that holds it, but a directory record reports its own
  // path: "A\B\" gives the name "B" and the parent "A/B", not "A". Backslashes come out as
  // slashes.
  const Case cases[] = {{0, "report.txt", "A/B"}, {1, "B", "A/B"}};
  for (const Case& c : cases) {
    EXPECT_EQ(nameAt(model, c.row), QString::fromLatin1(c.filename)) << c.row;
    EXPECT_EQ(model.data(model.index(c.row, 0), PVUIWidgetDataModel::ParentRole).toString(),
              QString::fromLatin1(c.parent))
        << c.row;
  }
  EXPECT_TRUE(model.data(model.index(0, 0), PVUIWidgetDataModel::FileTypeUrlRole).isValid());
  EXPECT_FALSE(model.data(model.index(-1, 0), PVUIWidgetDataModel::FilenameRole).isValid());
  EXPECT_FALSE(model.data(model.index(2, 0), PVUIWidgetDataModel::FilenameRole).isValid());
  // 262 is one past systemIconUrl at 261; an unknown role must give an invalid value even on a
  // valid row.
  EXPECT_FALSE(model.data(model.index(0, 0), 262).isValid());
  EXPECT_EQ(model.roleNames().value(256), QByteArray("filename"));
  EXPECT_EQ(model.roleNames().value(261), QByteArray("systemIconUrl"));
}

TEST(PVUIMenuDataModel, EntriesSeparatorsAndTriggers) {
  PVUIWidgetModel widget;
  PVUIMenuDataModel* menu = widget.settingsMenuModel();
  QSignalSpy inserted(menu, &QAbstractItemModel::rowsInserted);
  int quitCalls = 0;
  menu->appendEntry(new PVMenuItemModel(QStringLiteral("Preferences")));
  menu->appendSeparator();
  PVMenuItemModel* quit = menu->addAction(QStringLiteral("Quit"), [&quitCalls]() { ++quitCalls; });
  ASSERT_EQ(inserted.count(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(inserted.at(i).at(1).toInt(), i);
  EXPECT_EQ(menu->rowCount(), 3);

  const int textRole = menu->role("text");
  const int enabledRole = menu->role("enabled");
  // Custom roles start at Qt::UserRole, which is 256, so this shows that both names were found.
  ASSERT_GE(textRole, 256);
  ASSERT_GE(enabledRole, 256);
  struct Row {
    const char* text;
    bool enabled;
    int index;
  };
  // The last column is the entry's own index, not its row: both ordinary entries have 1, and the
  // separator has -1.
  const Row rows[] = {{"Preferences", true, 1}, {"-", false, -1}, {"Quit", true, 1}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(menu->data(menu->index(i, 0), textRole).toString(), rows[i].text) << i;
    EXPECT_EQ(menu->data(menu->index(i, 0), enabledRole).toBool(), rows[i].enabled) << i;
    EXPECT_EQ(menu->entryAt(i)->index(), rows[i].index) << i;
  }

  menu->onTriggered(2);
  EXPECT_EQ(quitCalls, 1);
  QSignalSpy separatorTriggered(menu->entryAt(1), &PVMenuItemModel::triggered);
  // -1 and 3 lie outside the three rows and are ignored. Row 1 is the separator, which still emits
  // triggered but runs no action, so one signal is expected and quitCalls stays at 1.
  for (int index : {-1, 3, 1}) menu->onTriggered(index);
  EXPECT_EQ(quitCalls, 1);
  ASSERT_EQ(separatorTriggered.count(), 1);
  EXPECT_EQ(separatorTriggered.at(0).at(0).value<PVMenuItemModel*>(), menu->entryAt(1));
  quit->onTriggered();  // the entry's own slot, without an item
  EXPECT_EQ(quitCalls, 2);

  // The same caption: no textChanged, yet the row is announced again.
  QSignalSpy text(quit, &PVMenuItemModel::textChanged);
  QSignalSpy changed(menu, &QAbstractItemModel::dataChanged);
  menu->setEntryText(2, QStringLiteral("Quit"));
  EXPECT_EQ(text.count(), 0);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(2).value<QList<int>>(), QList<int>{textRole});
  menu->setEntryText(2, QStringLiteral("Exit"));
  EXPECT_EQ(text.count(), 1);
  // Both spies accumulate: two setEntryText calls give two row announcements but only one real
  // text change.
  EXPECT_EQ(changed.count(), 2);

  PVMenuItemModel blank;
  EXPECT_TRUE(blank.text().isEmpty());
  EXPECT_FALSE(blank.isEnabled());
  EXPECT_EQ(blank.index(), -1);
}

TEST(PVUIWidgetModel, SettersSignalOnlyOnChange) {
  PVUIWidgetModel model;
  EXPECT_EQ(model.syncState(), PVUIWidgetModel::Uninitialized);
  QSignalSpy progress(&model, &PVUIWidgetModel::syncProgressChanged);
  QSignalSpy state(&model, &PVUIWidgetModel::syncStateChanged);
  QSignalSpy pinned(&model, &PVUIWidgetModel::widgetPinnedChanged);
  QSignalSpy time(&model, &PVUIWidgetModel::syncTimeTextChanged);
  model.setSyncProgress(0.5f);
  model.setSyncProgress(0.5f);
  model.setSyncProgress(std::nanf(""));
  model.setSyncProgress(std::nanf(""));  // NaN never equals: signals again
  model.setSyncState(PVUIWidgetModel::Syncing);
  model.setSyncState(PVUIWidgetModel::Syncing);
  model.setWidgetPinned(true);
  model.setWidgetPinned(true);
  model.setSyncTimeText(QStringLiteral("now"));
  model.setSyncTimeText(QStringLiteral("now"));
  // The first 0.5 signals, its repeat does not, and both NaN calls do: 3 in all.
  EXPECT_EQ(progress.count(), 3);
  EXPECT_EQ(state.count(), 1);
  EXPECT_EQ(pinned.count(), 1);
  EXPECT_EQ(time.count(), 1);
  EXPECT_NE(model.recentFilesModel(), nullptr);
}
