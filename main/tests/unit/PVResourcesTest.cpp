/*
 * Checks the compiled-in resources, the default sync folder and the QML type registration by
 * calling the pv::ui helpers directly, without a window or a runtime.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QQmlComponent>
#include <QQmlEngine>
#include <memory>

#include "hub/PVQmlTypes.h"

TEST(PVResources, EveryPathTheCodeBuildsExists) {
  const QStringList paths = pv::ui::builtResourcePaths();
  // A lower bound on the count keeps the loop below from passing on an empty or badly shortened
  // list.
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
  // QImage reads through format plugins, so a null image can mean a missing ICO or SVG plugin as
  // well as a missing resource.
  EXPECT_FALSE(QImage(QStringLiteral(":/qml/images/Icon.ico")).isNull());
  EXPECT_FALSE(QImage(QStringLiteral(":/qml/images/filetypes/oo_doc.svg")).isNull());
}

TEST(PVResources, DefaultSyncFolderIsParvelInHome) {
  EXPECT_TRUE(pv::ui::defaultSyncFolder().endsWith(QStringLiteral("/Parvel/")));
  // Comparing addresses shows that the function returns a reference to one lasting string, so
  // callers may keep that reference.
  EXPECT_EQ(&pv::ui::defaultSyncFolder(), &pv::ui::defaultSyncFolder());
}

TEST(PVResources, RegisteringTwiceStillLoadsBothModules) {
  pv::ui::registerAllTypes();  // as a second window would
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(
      "import QtQml\nimport Parvel.Models 1.0\nimport Parvel.Enums 1.0 as E\nimport DataModelItem "
      "1.0\n"
      "QtObject { property int windows: E.PVEnums.PV_PLATFORM_WINDOWS;"
      " property int yesNo: E.PVUIDialog.YesNoDialog;"
      " property var profile: PVParvelUserProfileModel {}"
      " property var item: DataModelItem {} }",
      QUrl());
  // A missing module or type makes create() return null, and errorString() then says which one.
  std::unique_ptr<QObject> object(component.create());
  ASSERT_NE(object, nullptr) << component.errorString().toStdString();
  EXPECT_EQ(object->property("windows").toInt(), 15);
  EXPECT_EQ(object->property("yesNo").toInt(), 1);
  EXPECT_NE(object->property("item").value<QObject*>(), nullptr);
}
