/*
 * Drives the main window's list model without opening a window: rows go into the source list, and
 * the order and search checks read them back through the sorting and filtering proxy, as a view
 * would. Helpers build the rows and collect the shown names. Further tests cover updates and
 * deletion by path, reads of a missing row or property, path changes, which dropped addresses are
 * accepted, and the status mirrored from the widget model. Tests of the order call resort() after
 * filling the list and compare whole name lists, so a single misplaced row fails them.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <fcntl.h>
#include <unistd.h>

#include "models/FileSortFilterProxyModel.h"
#include "models/PVDataModelItem.h"
#include "models/PVGenericListModel.h"
#include "models/PVUIMainWindowModel.h"
#include "models/PVUIWidgetModel.h"
#include "modules/core/src/common/PVFile.h"
#include "runtime/platform/fs/OVNativePath.h"

using pv::ui::PVGenericListModel;
using pv::ui::PVUIMainWindowModel;

namespace {

// A record as the state database lists it: folders end in "\".
pv::PVFile record(const std::string& path, int64_t size = 0,
                  const std::string& modified = "2026-01-01 00:00:00") {
  pv::PVFile file;
  file.path = path;
  // The trailing separator alone decides the kind: "A\Docs\" becomes a folder, "A\small.txt" a
  // file. The empty check has to come first, because back() on an empty string is undefined; an
  // empty path thus makes a file.
  file.isDirectory = !path.empty() && path.back() == '\\';
  file.size = size;
  file.modified = modified;
  return file;
}

PVGenericListModel::Holder item(const pv::PVFile& file) {
  return PVGenericListModel::share(
      new PVDataModelItem(file, true, 1.0, PVDataModelItem::PVSyncStateSynced));
}

// The row's path is the folder plus "..\", so "A\" gives "A\..\", while the name shown is just
// "..".
PVGenericListModel::Holder upItem(const QString& folder) {
  return PVGenericListModel::share(new PVDataModelItem(folder + QStringLiteral("..\\"),
                                                       QStringLiteral(".."), 1.0f, QDateTime()));
}

// Row numbers here are proxy rows, so the names come out sorted and with filtered rows left out.
// They must not be used as indexes into list(), which keeps its own order.
QStringList shownNames(const PVUIMainWindowModel& model) {
  QStringList names;
  for (int row = 0; row < model.filesModel()->rowCount(); ++row) {
    names << model.itemAtProxyRow(row)->filename();
  }
  return names;
}

// The folder A\ as the window lists it: "..", two folders, files of mixed sizes and
// times (sizes past 4 GiB, a time years back).
void fillFolder(PVUIMainWindowModel& model) {
  model.setPath(ov::fs::OVPath(std::string("A\\")), ov::fs::OVPath(std::string("A\\")));
  // The rows are handed over out of order, with ".." in fourth place, so the expected lists can
  // only come from sorting. The two large sizes catch a cut to 32 bits: 5 GiB would become
  // 1073741824 and 4 GiB + 1 would become 1, which puts mid.bin before small.txt.
  model.list()->setItems({
      item(record("A\\small.txt", 10, "2026-01-02 00:00:00")),
      item(record("A\\Docs\\")),
      item(record("A\\big.bin", 5LL << 30, "2020-05-05 00:00:00")),
      upItem(QStringLiteral("A\\")),
      item(record("A\\alpha\\")),
      item(record("A\\mid.bin", (4LL << 30) + 1, "2026-01-03 00:00:00")),
  });
  model.resort();
}

}  // namespace

TEST(PVUIMainWindowModel, SortsFoldersAndUpFirstInBothDirections) {
  struct Case {
    const char* name;
    QStringList clicks;  // header fields clicked in turn
    const char* sortBy;
    QStringList order;
  };
  // "alpha" before "Docs" holds only when case is ignored; by character code the capital D would
  // come first.
  const QStringList folders = {"..", "alpha", "Docs"};
  // Sorting by name downwards turns the folders round but leaves ".." on top.
  const QStringList foldersDown = {"..", "Docs", "alpha"};
  // The folders share one size and one time, so in those columns they tie and are expected as
  // alpha, Docs in both directions. A column without a role leaves the files in ascending name
  // order too.
  const Case cases[] = {
      {"name ascending (start)",
       {},
       "filename+",
       folders + QStringList{"big.bin", "mid.bin", "small.txt"}},
      {"name descending",
       {"filename"},
       "filename-",
       foldersDown + QStringList{"small.txt", "mid.bin", "big.bin"}},
      {"size ascending past 4 GiB",
       {"fileSize"},
       "fileSize+",
       folders + QStringList{"small.txt", "mid.bin", "big.bin"}},
      {"size descending",
       {"fileSize", "fileSize"},
       "fileSize-",
       folders + QStringList{"big.bin", "mid.bin", "small.txt"}},
      {"time ascending, years back first",
       {"lastSynced"},
       "lastSynced+",
       folders + QStringList{"big.bin", "small.txt", "mid.bin"}},
      {"time descending",
       {"lastSynced", "lastSynced"},
       "lastSynced-",
       QStringList{"..", "alpha", "Docs", "mid.bin", "small.txt", "big.bin"}},
      {"column without role keeps folders first",
       {"action"},
       "action+",
       folders + QStringList{"big.bin", "mid.bin", "small.txt"}},
  };
  for (const Case& c : cases) {
    // The sort key is kept in the model, so each case needs a new one that starts at "filename+".
    PVUIMainWindowModel model;
    fillFolder(model);
    // Each call stands for one header click. From "filename+", clicking fileSize twice gives
    // "fileSize+" and then "fileSize-".
    for (const QString& field : c.clicks) model.setSortBy(field);
    EXPECT_EQ(model.sortBy(), QString::fromLatin1(c.sortBy)) << c.name;
    EXPECT_EQ(shownNames(model), c.order) << c.name;
  }
}

TEST(PVUIMainWindowModel, SortKeyFlipsOnTheSameHeaderAndStartsAscendingOnAnother) {
  PVUIMainWindowModel model;
  QSignalSpy spy(&model, &PVUIMainWindowModel::sortByChanged);
  model.setSortBy(QStringLiteral("filename"));
  EXPECT_EQ(model.sortBy(), QStringLiteral("filename-"));
  model.setSortBy(QStringLiteral("fileSize"));
  EXPECT_EQ(model.sortBy(), QStringLiteral("fileSize+"));
  model.setSortBy(QStringLiteral("fileSize"));
  EXPECT_EQ(model.sortBy(), QStringLiteral("fileSize-"));
  // One signal for each of the three clicks, whether the field changed or only the direction.
  EXPECT_EQ(spy.count(), 3);
}

TEST(PVUIMainWindowModel, SearchKeepsUpRowAndMatchesWithoutCase) {
  PVUIMainWindowModel model;
  model.setPath(ov::fs::OVPath(std::string("A\\")), ov::fs::OVPath(std::string("A\\")));
  model.list()->setItems({upItem(QStringLiteral("A\\")), item(record("A\\Documents\\")),
                          item(record("A\\Music\\")), item(record("A\\mydoc.txt", 1)),
                          item(record("A\\notes.txt", 1))});
  model.resort();
  struct Case {
    const char* text;
    QStringList shown;
  };
  const Case cases[] = {
      {"doc", {"..", "Documents", "mydoc.txt"}},
      {"DOC", {"..", "Documents", "mydoc.txt"}},
      {"zzz", {".."}},
      {"", {"..", "Documents", "Music", "mydoc.txt", "notes.txt"}},
  };
  for (const Case& c : cases) {
    // Each text replaces the one before on the same model, so the empty text after "zzz" must
    // bring all five rows back. "doc" also matches inside a name, as in mydoc.txt.
    model.filesModel()->setFilterFixedString(QString::fromLatin1(c.text));
    EXPECT_EQ(shownNames(model), c.shown) << c.text;
  }
}

TEST(PVUIMainWindowModel, UpdateItemRefreshesOrAppendsAndDeleteRemoves) {
  PVUIMainWindowModel model;
  fillFolder(model);
  const int rows = model.list()->rowCount();

  // A separate object with the path of a listed row: the path is what ties the report to the row,
  // not the pointer.
  PVDataModelItem progress(record("A\\small.txt", 20, "2026-02-02 00:00:00"), true, 0.5,
                           PVDataModelItem::PVSyncStateSyncing);
  QSignalSpy changed(model.list(), &QAbstractItemModel::dataChanged);
  model.updateItem(&progress, false);
  // rowOf() gives a row of the source list, so it is paired with list()->get() and not with
  // itemAtProxyRow().
  auto* listed = qobject_cast<PVDataModelItem*>(model.list()->get(model.rowOf("A\\small.txt")));
  ASSERT_NE(listed, nullptr);
  EXPECT_FLOAT_EQ(listed->syncPercent(), 0.5f);
  EXPECT_EQ(listed->fileSize(), 20);
  EXPECT_EQ(listed->syncState(), PVDataModelItem::PVSyncStateSyncing);
  // Asserted, since the next line reads the first recorded signal.
  ASSERT_EQ(changed.count(), 1);
  // Argument 2 of dataChanged is the list of changed roles. Qt reads an empty list as "everything
  // changed", so the count of four shows that the refresh names its roles.
  EXPECT_EQ(changed.at(0).at(2).value<QList<int>>().size(), 4);

  // A new item is not added by a progress report, only by a change with add set.
  PVDataModelItem fresh(record("A\\aaa.txt", 1), true, 1.0, 0);
  model.updateItem(&fresh, false);
  EXPECT_EQ(model.list()->rowCount(), rows);
  // The row has to find its sorted place without a call to resort(): "..", alpha and Docs fill
  // rows 0 to 2, so aaa.txt lands at 3, ahead of big.bin.
  model.updateItem(&fresh, true);
  EXPECT_EQ(model.list()->rowCount(), rows + 1);
  EXPECT_EQ(shownNames(model).at(3), QStringLiteral("aaa.txt"));    // sorted in place
  EXPECT_NE(model.list()->get(model.rowOf("A\\aaa.txt")), &fresh);  // a copy

  // The listed row is a different object from fresh, so the deletion has to find it by path.
  model.deleteItem(&fresh);
  EXPECT_EQ(model.rowOf("A\\aaa.txt"), -1);
  EXPECT_EQ(model.list()->rowCount(), rows);
}

TEST(PVUIMainWindowModel, GetAndPathEdges) {
  PVUIMainWindowModel model;
  model.list()->setItems(
      {item(record("a.txt", 1)), item(record("b.txt", 2)), item(record("c.txt", 3))});
  EXPECT_EQ(model.list()->get(0, QStringLiteral("fileSize")).toLongLong(), 1);
  // An unknown property, a row past the end and a negative row all give an invalid QVariant.
  EXPECT_FALSE(model.list()->get(0, QStringLiteral("noSuchProperty")).isValid());
  EXPECT_FALSE(model.list()->get(5, QStringLiteral("fileSize")).isValid());
  EXPECT_FALSE(model.list()->get(-1, QStringLiteral("fileSize")).isValid());
  // An empty list changes nothing.
  model.list()->setItems({});
  EXPECT_EQ(model.list()->rowCount(), 3);

  QSignalSpy path(&model, &PVUIMainWindowModel::pathChanged);
  QSignalSpy display(&model, &PVUIMainWindowModel::displaypathChanged);
  model.setPath(ov::fs::OVPath(std::string("A\\B\\")), ov::fs::OVPath(std::string("Ab\\Bb\\")));
  EXPECT_EQ(model.pathComponents(), (QStringList{"A", "B"}));
  EXPECT_EQ(model.displayPathComponents(), (QStringList{"Ab", "Bb"}));
  // The real path is the same as before, so the call is ignored as a whole: no signal, and the new
  // display path is not taken over either.
  model.setPath(ov::fs::OVPath(std::string("A\\B\\")), ov::fs::OVPath(std::string("X\\Y\\")));
  EXPECT_EQ(path.count(), 1);
  EXPECT_EQ(display.count(), 1);
  EXPECT_EQ(model.displayPathComponents(), (QStringList{"Ab", "Bb"}));
}

TEST(PVUIMainWindowModel, DropNeedsAFolderForFiles) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
  QFile file(dir.filePath(QStringLiteral("file.txt")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  const QUrl aFile = QUrl::fromLocalFile(dir.filePath(QStringLiteral("file.txt")));
  const QUrl aFolder = QUrl::fromLocalFile(dir.filePath(QStringLiteral("folder")));
  const QUrl web(QStringLiteral("https://example.org/file.txt"));

  PVUIMainWindowModel root;
  root.list()->setItems({item(record("Sub\\")), item(record("x.txt", 1))});
  root.resort();  // row 0 the folder, row 1 the file
  // This model stands inside Sub\, so its background is itself a folder that can receive files.
  PVUIMainWindowModel inside;
  inside.setPath(ov::fs::OVPath(std::string("Sub\\")), ov::fs::OVPath(std::string("Sub\\")));
  inside.list()->setItems({item(record("Sub\\y.txt", 1))});

  struct Case {
    const char* name;
    PVUIMainWindowModel* model;
    int index;
    QList<QUrl> urls;
    bool accepted;
  };
  // Index -1 is the background. At the root a plain file needs a folder row under it, while a
  // folder may be dropped on the background. Addresses that are not local, or name nothing on
  // disk, are refused even where a file would be taken.
  const Case cases[] = {
      {"file on root background", &root, -1, {aFile}, false},
      {"file on a file row of the root", &root, 1, {aFile}, false},
      {"file on a folder row", &root, 0, {aFile}, true},
      {"folder on root background", &root, -1, {aFolder}, true},
      {"file into a sub-folder", &inside, -1, {aFile}, true},
      {"web address only", &root, 0, {web}, false},
      {"missing local file", &inside, -1, {QUrl::fromLocalFile(dir.filePath("gone"))}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.model->canDropFiles(c.index, c.urls), c.accepted) << c.name;
  }
  EXPECT_EQ(root.dropTarget(0), QStringLiteral("Sub\\"));
}

// An item dragged out of the sync folder is looked at through the real files under the
// mount this process serves; here the visible folder does not exist at all.
TEST(PVUIMainWindowModel, DropLooksBesideTheMount) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString visible = dir.filePath(QStringLiteral("Parvel"));
  const QString real = dir.filePath(QStringLiteral("real"));
  ASSERT_TRUE(QDir().mkpath(real));
  QFile file(real + QStringLiteral("/file.txt"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  const int fd = ::open(real.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Checked before cover(), so that a failed open is never registered as a mount.
  ASSERT_GE(fd, 0);
  ov::platform::fs::OVNativePath::cover(visible.toStdString(), fd);
  PVUIMainWindowModel inside;
  inside.setPath(ov::fs::OVPath(std::string("Sub\\")), ov::fs::OVPath(std::string("Sub\\")));
  // Nothing exists at the visible path, so acceptance can only come from looking up file.txt
  // through the descriptor of the real folder.
  EXPECT_TRUE(
      inside.canDropFiles(-1, {QUrl::fromLocalFile(visible + QStringLiteral("/file.txt"))}));
  // Covering a path does not make every name below it valid: the file must still exist in the real
  // folder.
  EXPECT_FALSE(
      inside.canDropFiles(-1, {QUrl::fromLocalFile(visible + QStringLiteral("/gone.txt"))}));
  // The cover is not tied to an object of this test, so it is withdrawn by hand, and before the
  // close: the system may reuse a closed descriptor's number for something else.
  ov::platform::fs::OVNativePath::uncover(visible.toStdString());
  ::close(fd);
}

TEST(PVUIMainWindowModel, MirrorsTheWidgetStatus) {
  pv::ui::PVUIWidgetModel widget;
  // Set before the binding, so bindSyncStatus() has to fetch the current values and not just wait
  // for the next change.
  widget.setSyncProgressText(QStringLiteral("42%"));
  widget.setSyncState(pv::ui::PVUIWidgetModel::Syncing);
  PVUIMainWindowModel model;
  QSignalSpy states(&model, &PVUIMainWindowModel::syncStateChanged);
  model.bindSyncStatus(&widget);
  EXPECT_EQ(model.syncProgressText(), QStringLiteral("42%"));
  EXPECT_EQ(model.syncState(), pv::ui::PVUIWidgetModel::Syncing);
  widget.setSyncTimeText(QStringLiteral("2 minutes left"));
  widget.setSyncState(pv::ui::PVUIWidgetModel::Synced);
  EXPECT_EQ(model.syncTimeText(), QStringLiteral("2 minutes left"));
  EXPECT_EQ(model.syncState(), pv::ui::PVUIWidgetModel::Synced);
  widget.setSyncState(pv::ui::PVUIWidgetModel::Offline);
  EXPECT_EQ(model.syncState(), pv::ui::PVUIWidgetModel::Offline);
  // One signal from the binding itself, then one each for Synced and Offline.
  EXPECT_EQ(states.count(), 3);
}
