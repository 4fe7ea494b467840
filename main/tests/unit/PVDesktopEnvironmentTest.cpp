#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "platform/PVDesktopEnvironment.h"

using pv::platform::PVDesktopEnvironment;

namespace {

void write(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(text);
}

}  // namespace

TEST(PVDesktopEnvironment, FileManagerIsTheDefaultFolderHandler) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QByteArray config = (root.path() + QStringLiteral("/config")).toLocal8Bit();
  const QByteArray data = (root.path() + QStringLiteral("/data")).toLocal8Bit();
  write(root.path() + QStringLiteral("/config/mimeapps.list"),
        "[Default Applications]\ninode/directory=org.example.Files.desktop\n");
  write(root.path() + QStringLiteral("/data/applications/org.example.Files.desktop"),
        // xdg-mime takes a handler only when its program exists.
        "[Desktop Entry]\nType=Application\nName=Example Files\nExec=true %U\n"
        "[Desktop Action Window]\nName=New Window\n");
  const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
  const QByteArray oldData = qgetenv("XDG_DATA_HOME");
  const QByteArray oldDirs = qgetenv("XDG_DATA_DIRS");
  qputenv("XDG_CONFIG_HOME", config);
  qputenv("XDG_DATA_HOME", data);
  qputenv("XDG_DATA_DIRS", data);

  EXPECT_EQ(PVDesktopEnvironment::desktopEntryName(QStringLiteral("org.example.Files.desktop")),
            QStringLiteral("Example Files"));
  EXPECT_TRUE(PVDesktopEnvironment::desktopEntryName(QStringLiteral("missing.desktop")).isEmpty());
  EXPECT_TRUE(PVDesktopEnvironment::desktopEntryName(QStringLiteral("../x.desktop")).isEmpty());
  EXPECT_EQ(PVDesktopEnvironment::fileManagerName(), QStringLiteral("Example Files"));

  // No default handler: a plain word rather than another system's file manager.
  QFile::remove(root.path() + QStringLiteral("/config/mimeapps.list"));
  EXPECT_EQ(PVDesktopEnvironment::fileManagerName(), QStringLiteral("Files"));

  qputenv("XDG_CONFIG_HOME", oldConfig);
  qputenv("XDG_DATA_HOME", oldData);
  qputenv("XDG_DATA_DIRS", oldDirs);
}

TEST(PVDesktopEnvironment, OffscreenIsNoDesktop) {
  QString name;
  EXPECT_EQ(PVDesktopEnvironment::windowManagerType(name), 0);
  EXPECT_TRUE(name.contains(QLatin1String("offscreen"))) << name.toStdString();
  EXPECT_TRUE(name.endsWith(QLatin1String("(not composited)"))) << name.toStdString();
  EXPECT_FALSE(PVDesktopEnvironment::compositingEnabled());
}
