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

}  // namespace
