#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QImageReader>

#include "app/PVQmlTypes.h"

TEST(PVResources, EveryPathTheCodeBuildsExists) {
  const QStringList paths = pv::ui::builtResourcePaths();
  ASSERT_GT(paths.size(), 40);
  for (const QString& path : paths) EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
}

TEST(PVResources, TrayIconsAndPicturesDecode) {
  for (const char* icon : {pv::ui::kTrayIcon, pv::ui::kTrayIconOff, pv::ui::kTrayPause,
                           pv::ui::kTraySyncing, pv::ui::kTrayError}) {
    QImage image(pv::ui::trayIconPath(icon));
    EXPECT_FALSE(image.isNull()) << icon;
    EXPECT_EQ(image.width(), 64) << icon;
  }
  EXPECT_FALSE(QImage(QStringLiteral(":/qml/images/Icon.ico")).isNull());
  EXPECT_FALSE(QImage(QStringLiteral(":/qml/images/filetypes/oo_doc.svg")).isNull());
}

TEST(PVResources, DefaultSyncFolderIsParvelInHome) {
  EXPECT_TRUE(pv::ui::defaultSyncFolder().endsWith(QStringLiteral("/Parvel/")));
  EXPECT_EQ(&pv::ui::defaultSyncFolder(), &pv::ui::defaultSyncFolder());
}
