// The unit tests share one QApplication (offscreen unless a display is asked for) and
// the program's QML and meta-type registrations.
#include <gtest/gtest.h>

#include <QApplication>
#include <QQuickStyle>

#include "app/PVQmlTypes.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  pv::ui::registerAllTypes();
  return RUN_ALL_TESTS();
}
