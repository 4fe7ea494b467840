// Runner of the QML tests: the program's types and the "PVUIHelper" context property
// are there before a test document loads, as they are in the program.
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQuickTest>

#include "hub/PVQmlTypes.h"
#include "hub/PVUIHelper.h"

class Setup : public QObject {
  Q_OBJECT

 public Q_SLOTS:
  void applicationAvailable() {
    pv::ui::registerAllTypes();
    QQuickStyle::setStyle(QStringLiteral("Basic"));
  }
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/"));
    pv::ui::prepareEngine(*engine);
  }
  void cleanupTestCase() { pv::ui::PVUIHelper::destroyInstance(); }
};

QUICK_TEST_MAIN_WITH_SETUP(parvelfs_qml, Setup)

#include "qml_main.moc"
