// The unit tests share one QApplication (offscreen unless a display is asked for), the
// program's QML and meta-type registrations, and the settings view model's hooks over
// the program's services (no application runtime: a test hands its own to the model).
#include <gtest/gtest.h>

#include <QApplication>
#include <QQuickStyle>
#include <QTemporaryDir>

#include "hub/PVQmlTypes.h"
#include "models/PVSettingsHooks.h"
#include "models/PVSettingsViewModel.h"
#include "services/PVSettingsServices.h"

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
  pv::ui::PVSettingsViewModel::setHooks(pv::ui::settingsHooks({}, {}));
  return RUN_ALL_TESTS();
}
