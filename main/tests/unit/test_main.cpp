// The unit tests share one QApplication (offscreen unless a display is asked for) and
// the program's QML and meta-type registrations.
#include <gtest/gtest.h>

#include <QApplication>
#include <QQuickStyle>
#include <QTemporaryDir>

#include "ui/PVQmlTypes.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // What the program writes under the user's XDG folders (the side pane's bookmarks,
  // autostart entries, file-manager extensions) goes to a folder of this run only.
  QTemporaryDir xdg;
  if (!xdg.isValid()) return 1;
  qputenv("XDG_CONFIG_HOME", (xdg.path() + "/config").toUtf8());
  qputenv("XDG_DATA_HOME", (xdg.path() + "/data").toUtf8());
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  pv::ui::registerAllTypes();
  return RUN_ALL_TESTS();
}
