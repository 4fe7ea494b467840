/*
 * Checks how a PVDataModelItem turns a sync record into the values a list shows: names, parent,
 * id, type, icon, size and time texts. The static helpers are tested with tables around their
 * thresholds, then whole items are built from a record made by fileRecord() and read back through
 * their getters. The later tests cover behaviour over time: change signals, the filtered user list
 * an item hands out, the thread an item belongs to, and what a copy carries over. The icon test
 * changes a process-wide environment variable and restores the unset state at its end.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSignalSpy>
#include <QThread>
#include <QTimeZone>

#include "models/PVDataModelItem.h"
#include "models/PVListFilter.h"
#include "modules/core/src/common/PVFile.h"

namespace {

// The fixed fields are what the tests below expect back: `dir` and `itemId` join to the id
// "D1\42", and 1536 bytes read as "1.50 kB". Only the path and the directory flag vary, so a
// change to a value here has to be matched in the expectations.
pv::PVFile fileRecord(const std::string& path, bool directory = false) {
  pv::PVFile file;
  file.path = path;
  file.isDirectory = directory;
  file.dir = "D1\\";
  file.itemId = "42";
  file.size = 1536;
  file.collectionOwner = "ann@example.org";
  file.shareLink = "https://example.org/s/1";
  file.displayName = "Shown";
  file.modified = "2026-03-01 10:20:30";
  return file;
}

}  // namespace

TEST(PVDataModelItem, TypeDetectionByName) {
  struct Case {
    const char* name;
    int type;
    const char* icon;
  };
  // Letter case matters for some endings and not for others: "report.DOCX" and "photo.JPG" are
  // recognised in capitals, but "main.CPP" is plain text while "main.cpp" is code. A single
  // case-insensitive comparison for all endings would break that pair.
  const Case cases[] = {
      {"report.DOCX", PVDataModelItem::PVFileTypeDoc, "oo_doc.svg"},
      {"old.doc", PVDataModelItem::PVFileTypeDoc, "oo_doc.svg"},
      {"main.CPP", PVDataModelItem::PVFileTypeText, "page_text.svg"},
      {"main.cpp", PVDataModelItem::PVFileTypeCode, "page_code.svg"},
      {"notes.txt", PVDataModelItem::PVFileTypeText, "page_text.svg"},
      {"sheet.xlsx", PVDataModelItem::PVFileTypeExcel, "page_excel.svg"},
      {"slides.pptx", PVDataModelItem::PVFileTypePowerpoint, "page_powerpoint.svg"},
      {"archive.zip", PVDataModelItem::PVFileTypeCompressed, "package.svg"},
      {"photo.JPG", PVDataModelItem::PVFileTypePhoto, "photo.svg"},
      {"song.mp3", PVDataModelItem::PVFileTypeMusic, "music.svg"},
      {"clip.mp4", PVDataModelItem::PVFileTypeMovie, "movie.svg"},
      {"paper.pdf", PVDataModelItem::PVFileTypeOther, "page.svg"},
      {"no-extension", PVDataModelItem::PVFileTypeOther, "page.svg"},
  };
  for (const Case& c : cases) {
    const int type = PVDataModelItem::detectFileType(QString::fromLatin1(c.name));
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_TRUE(PVDataModelItem::fileTypeIconUrl(type).toString().endsWith(QLatin1String(c.icon)))
        << c.name;
  }
  // A number without an icon of its own gets the plain page, the same as PVFileTypeOther.
  EXPECT_EQ(PVDataModelItem::fileTypeIconUrl(99).toString(),
            QStringLiteral("qrc:/qml/images/filetypes/page.svg"));
  EXPECT_EQ(PVDataModelItem::fileTypeIconUrl(17).toString(),
            QStringLiteral("qrc:/qml/images/filetypes/directory.svg"));
}

TEST(PVDataModelItem, SizeTexts) {
  struct Case {
    qint64 bytes;
    const char* text;
  };
  // The unit changes at exactly 1024, so 1023 is still bytes. TB is the last unit:
  // 2251799813685248 / 1099511627776 gives 2048, which stays in TB instead of moving up.
  const Case cases[] = {{0, "0.00 B"},
                        {1023, "1023.00 B"},
                        {1024, "1.00 kB"},
                        {1536, "1.50 kB"},
                        {1048576, "1.00 MB"},
                        {1073741824LL, "1.00 GB"},
                        {1099511627776LL, "1.00 TB"},
                        {2251799813685248LL, "2048.00 TB"}};
  for (const Case& c : cases) {
    EXPECT_EQ(PVDataModelItem::sizeText(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
  }
}

TEST(PVDataModelItem, RelativeTimes) {
  const QDateTime then = QDateTime::currentDateTimeUtc();
  struct Case {
    qint64 seconds;
    const char* text;
  };
  // Each pair sits on either side of a threshold, and the division drops the remainder: 3599 / 60
  // is 59.98 and reads 59 minutes, 863999 / 86400 is 9.99 and reads 9 days.
  const Case cases[] = {{0, "Now"},
                        {4, "Now"},
                        {5, "5 seconds(s) ago"},
                        {59, "59 seconds(s) ago"},
                        {60, "1 minute(s) ago"},
                        {3599, "59 minute(s) ago"},
                        {3600, "1 hour(s) ago"},
                        {86399, "23 hour(s) ago"},
                        {86400, "1 day(s) ago"},
                        {863999, "9 day(s) ago"}};
  for (const Case& c : cases) {
    EXPECT_EQ(PVDataModelItem::relativeTimeText(c.seconds, then), QString::fromLatin1(c.text))
        << c.seconds;
  }
  // From ten full days (10 * 86400 = 864000 seconds) the text is no longer relative but the moment
  // itself, in local time and the system locale's short format.
  EXPECT_EQ(PVDataModelItem::relativeTimeText(864000, then),
            QLocale::system().toString(then.toLocalTime(), QLocale::ShortFormat));
}

TEST(PVDataModelItem, FileRecordFillsTheItem) {
  pv::PVFile file = fileRecord("a\\b\\report.DOCX");
  PVDataModelItem item(file, false, 0.25, PVDataModelItem::PVSyncStateSyncing);
  EXPECT_EQ(item.filePath(), QStringLiteral("a\\b\\report.DOCX"));
  EXPECT_EQ(item.filename(), QStringLiteral("report.DOCX"));
  // The parent drops the file name and turns the record's backslashes into slashes, while
  // filePath() keeps the record form.
  EXPECT_EQ(item.fileparent(), QStringLiteral("a/b"));
  EXPECT_EQ(item.fileid(), QStringLiteral("D1\\42"));
  EXPECT_FALSE(item.isOwner());
  EXPECT_EQ(item.fileType(), PVDataModelItem::PVFileTypeDoc);
  EXPECT_FALSE(item.isDirectory());
  EXPECT_EQ(item.syncState(), PVDataModelItem::PVSyncStateSyncing);
  EXPECT_FLOAT_EQ(item.syncPercent(), 0.25f);
  EXPECT_EQ(item.fileSize(), 1536);
  EXPECT_EQ(item.sizeTxt(), QStringLiteral("1.50 kB"));
  EXPECT_EQ(item.owner(), QStringLiteral("ann@example.org"));
  EXPECT_EQ(item.shareUrl(), QStringLiteral("https://example.org/s/1"));
  EXPECT_EQ(item.displayName(), QStringLiteral("Shown"));
  // The record's time text carries no zone and is read as UTC; reading it as local time would fail
  // here on a machine in another zone.
  EXPECT_EQ(item.lastSynced(), QDateTime(QDate(2026, 3, 1), QTime(10, 20, 30), QTimeZone::utc()));
  // Blocked items show no size.
  item.setSyncState(PVDataModelItem::PVSyncStateBlockedForSync);
  EXPECT_TRUE(item.sizeTxt().isEmpty());
}

TEST(PVDataModelItem, FolderRecord) {
  // The trailing backslash must not produce an empty name. Unlike a file's, a folder's
  // fileparent() includes the folder itself: "a/b/c", not "a/b". The record's 1536 bytes are not
  // shown for a folder.
  PVDataModelItem item(fileRecord("a\\b\\c\\", true), true, 1.0, 0);
  EXPECT_EQ(item.filename(), QStringLiteral("c"));
  EXPECT_EQ(item.fileparent(), QStringLiteral("a/b/c"));
  EXPECT_TRUE(item.isDirectory());
  EXPECT_EQ(item.fileType(), PVDataModelItem::PVFileTypeDirectory);
  EXPECT_TRUE(item.sizeTxt().isEmpty());
  EXPECT_TRUE(item.systemIconUrl().isEmpty());
}

TEST(PVDataModelItem, UnreadableTimeAndMissingRuntime) {
  pv::PVFile file = fileRecord("x.txt");
  // A time that cannot be parsed does not stop the construction; it leaves an invalid date and an
  // empty relative text.
  file.modified = "yesterday";
  PVDataModelItem item(file, true, 0, 0);
  EXPECT_FALSE(item.lastSynced().isValid());
  EXPECT_TRUE(item.modifiedBefore().isEmpty());
  // A picture is its own icon inside the sync folder, which needs the runtime.
  EXPECT_THROW(PVDataModelItem(fileRecord("p\\photo.png"), true, 0, 0), std::exception);
}

TEST(PVDataModelItem, SystemIconIsCachedOnce) {
  // Set before the icon is asked for, with the process id in the path so that test processes
  // running at once do not share a cache folder.
  qputenv("XDG_CACHE_HOME", QByteArray("/tmp/parvelfs-icon-cache-") + QByteArray::number(getpid()));
  PVDataModelItem item(fileRecord("docs\\notes.txt"), true, 0, 0);
  const QUrl url = item.systemIconUrl();
  // A theme without icons gives no picture, and then no URL; with one, a cached PNG.
  if (!url.isEmpty()) {
    EXPECT_TRUE(url.isLocalFile());
    EXPECT_TRUE(url.toLocalFile().contains(QLatin1String("/pv_file_icons/")));
    EXPECT_TRUE(QFile::exists(url.toLocalFile()));
    EXPECT_EQ(url.toLocalFile(), PVDataModelItem::iconCacheFile(QFileInfo(url.toLocalFile()).path(),
                                                                QStringLiteral("docs\\notes.txt"),
                                                                QStringLiteral("notes.txt")));
  }
  // Asking again gives the same answer, whether that was a cached file or no icon.
  EXPECT_EQ(item.systemIconUrl(), url);
  // The folder is found through the variable, so it has to be removed before the variable is
  // unset.
  QDir(QString::fromLocal8Bit(qgetenv("XDG_CACHE_HOME"))).removeRecursively();
  qunsetenv("XDG_CACHE_HOME");
}

TEST(PVDataModelItem, SettersSignalOnlyChanges) {
  PVDataModelItem item;
  QSignalSpy size(&item, &PVDataModelItem::fileSizeChanged);
  QSignalSpy sizeText(&item, &PVDataModelItem::sizeTxtChanged);
  QSignalSpy percent(&item, &PVDataModelItem::syncPercentChanged);
  QSignalSpy owner(&item, &PVDataModelItem::ownerChanged);
  item.setFileSize(10);
  item.setFileSize(10);
  item.setSyncPercent(0.5);
  item.setSyncPercent(0.5);
  // Writing through the property system counts like the setter: 0.5, then 0.75 make two signals,
  // and the repeated 0.5 makes none.
  item.setProperty("syncPercent", 0.75);
  item.setOwner(QStringLiteral("bob"));
  item.setOwner(QStringLiteral("bob"));
  EXPECT_EQ(size.count(), 1);
  EXPECT_EQ(sizeText.count(), 1);
  EXPECT_EQ(percent.count(), 2);
  EXPECT_FLOAT_EQ(item.syncPercent(), 0.75f);
  EXPECT_EQ(owner.count(), 1);
}

TEST(PVDataModelItem, UsersBecomeAFilteredList) {
  PVDataModelItem item;
  // This pointer is kept for the whole test, so the item must refill the same filter object on
  // setUsers() and not replace it.
  PVListFilter* users = item.users();
  // Before any users: every address is accepted, nothing has a name.
  EXPECT_TRUE(users->contains(QStringLiteral("anyone@example.org")));
  EXPECT_TRUE(users->value(QStringLiteral("anyone@example.org")).isEmpty());

  QSignalSpy changed(&item, &PVDataModelItem::usersChanged);
  const QList<QPair<QString, QString>> pairs{
      {QStringLiteral("ann@example.org"), QStringLiteral("Ann")},
      {QStringLiteral("bob@example.org"), QStringLiteral("Bob")}};
  item.setUsers(pairs);
  item.setUsers(pairs);
  EXPECT_EQ(changed.count(), 1);
  ASSERT_EQ(users->rowCount(), 2);

  users->setFilterString(QStringLiteral("bo"));
  ASSERT_EQ(users->rowCount(), 1);
  EXPECT_EQ(users->index(0, 0).data(users->secondRole()).toString(), QStringLiteral("Bob"));
  // The look-ups cover the hidden rows too, and compare exactly.
  EXPECT_TRUE(users->contains(QStringLiteral("ann@example.org")));
  EXPECT_FALSE(users->contains(QStringLiteral("Ann@example.org")));
  EXPECT_EQ(users->value(QStringLiteral("bob@example.org")), QStringLiteral("Bob"));
  EXPECT_TRUE(users->value(QStringLiteral("BOB@example.org")).isEmpty());
  // The filter ignores case, unlike contains() and value() above.
  users->setFilterString(QStringLiteral("BO"));
  EXPECT_EQ(users->rowCount(), 1);
  users->setFilterString(QString());
  EXPECT_EQ(users->rowCount(), 2);

  // A new list replaces the old one and is not merged into it, so Ann is no longer found.
  item.setUsers({{QStringLiteral("cy@example.org"), QStringLiteral("Cy")}});
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(users->rowCount(), 1);
  EXPECT_FALSE(users->contains(QStringLiteral("ann@example.org")));
}

TEST(PVDataModelItem, ItemsBuiltOnACoreThreadLiveOnTheGuiThread) {
  pv::ui::PVDataModelItemPtr holder;
  QThread* worker = QThread::create([&holder]() {
    holder = pv::ui::PVDataModelItemPtr(new PVDataModelItem(fileRecord("a.txt"), true, 0, 0));
  });
  worker->start();
  // `holder` is written by the worker without a lock; waiting for the thread to end is what makes
  // reading it here sound.
  ASSERT_TRUE(worker->wait(60000));
  delete worker;
  ASSERT_TRUE(holder.get() != nullptr);
  // No event loop runs between the start and this check, so the item must already have been moved
  // by the time the worker ends.
  EXPECT_EQ(holder->thread(), QThread::currentThread());
}

TEST(PVDataModelItem, CopyKeepsIdentityAndValues) {
  PVDataModelItem original(fileRecord("x\\y.txt"), false, 0.5, 1);
  PVDataModelItem copy(original);
  EXPECT_EQ(copy.filePath(), original.filePath());
  EXPECT_EQ(copy.fileid(), original.fileid());
  EXPECT_EQ(copy.filename(), QStringLiteral("y.txt"));
  EXPECT_EQ(copy.name(), QStringLiteral("y.txt"));
  EXPECT_EQ(copy.isOwner(), false);
  EXPECT_EQ(copy.syncState(), original.syncState());
  EXPECT_FLOAT_EQ(copy.syncPercent(), 0.5f);
  // The display name is not copied, although the record gave the original "Shown".
  EXPECT_TRUE(copy.displayName().isEmpty());
}
