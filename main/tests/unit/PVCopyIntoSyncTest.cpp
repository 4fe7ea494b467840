// Copying into the sync folder: folders merge, files are never overwritten, folders
// count nothing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/AppDelegate.h"

namespace {

void write(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(content);
}

QByteArray read(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

TEST(PVCopyIntoSyncTest, CopyRecursivelyCountsFilesAndMerges) {
  QTemporaryDir dir;
  const QString src = dir.filePath("src"), dst = dir.filePath("dst");
  write(src + "/a.txt", "a");
  write(src + "/sub/b.txt", "b");
  write(src + "/.hidden", "h");
  QDir().mkpath(src + "/empty");
  write(dst + "/sub/b.txt", "mine");  // an existing file stays as it is
  EXPECT_EQ(AppDelegate::copyRecursively(src, dst), 2);
  EXPECT_EQ(read(dst + "/a.txt"), "a");
  EXPECT_EQ(read(dst + "/.hidden"), "h");
  EXPECT_EQ(read(dst + "/sub/b.txt"), "mine");
  EXPECT_TRUE(QDir(dst + "/empty").exists()) << "an empty folder is made and counts nothing";
  EXPECT_EQ(AppDelegate::copyRecursively(dir.filePath("missing.txt"), dst + "/m.txt"), 0);
}

// The copy task: sources in order, missing ones skipped, the count of files made, and
// the refusal of a source that holds the destination or lies inside it, which stops the
// list there.
TEST(PVCopyIntoSyncTest, CopyIntoFolderCountsAndRefuses) {
  QTemporaryDir dir;
  const QString sync = dir.filePath("Sync"), out = dir.filePath("outside");
  write(out + "/one.txt", "1");
  write(out + "/two.txt", "2");
  write(out + "/album/three.txt", "3");
  write(sync + "/Files/kept.txt", "k");
  write(sync + "/Files/inner/x.txt", "x");
  const std::string syncPath = sync.toStdString() + "/";
  struct Case {
    const char* name;
    QList<QString> sources;
    int count;
    const char* refusal;  // "" for none: {0} the source, {1} the destination folder
    QStringList made;     // relative to the destination, after the run
  };
  const Case cases[] = {
      {"three files, one missing",
       {out + "/one.txt", out + "/missing.txt", out + "/two.txt"},
       2,
       "",
       {"one.txt", "two.txt"}},
      {"a folder counts its files", {out + "/album"}, 1, "", {"album/three.txt"}},
      {"the destination itself",
       {sync + "/Files", out + "/one.txt"},
       0,
       "Cannot copy source to subfolder [{S}/Files/ -> {S}/Files/]",
       {}},
      {"a folder holding the destination",
       {sync},
       0,
       "Cannot copy source to subfolder [{S}/ -> {S}/Files/]",
       {}},
      {"a folder inside the destination",
       {sync + "/Files/inner"},
       0,
       "Cannot copy source to subfolder [{S}/Files/inner/ -> {S}/Files/]",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(sync + "/Files/one.txt").removeRecursively();
    QFile::remove(sync + "/Files/one.txt");
    QFile::remove(sync + "/Files/two.txt");
    QDir(sync + "/Files/album").removeRecursively();
    const AppDelegate::CopyOutcome outcome =
        AppDelegate::copyIntoFolder(c.sources, syncPath, QStringLiteral("Files"));
    EXPECT_EQ(outcome.count, c.count);
    EXPECT_EQ(QString::fromStdString(outcome.refusal), QString(c.refusal).replace("{S}", sync));
    for (const QString& name : c.made)
      EXPECT_TRUE(QFile::exists(sync + "/Files/" + name)) << name.toStdString();
    if (*c.refusal) {
      EXPECT_FALSE(QFile::exists(sync + "/Files/one.txt")) << "nothing after the refused source";
    }
  }
}

}  // namespace
