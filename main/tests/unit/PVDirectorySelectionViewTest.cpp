// The folder tree view on a real model: what a click on a check box asks of the model,
// and that every row shows the states the model propagated.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>

#include "hub/PVQmlTypes.h"
#include "models/PVDirectorySelectorModel.h"

namespace {

class PVDirectorySelectionViewTest : public testing::Test {
 protected:
  void SetUp() override {
    PVDirectorySelectorModel::registerQmlTypes();
    pv::ui::prepareEngine(engine);
    model.buildTree({"A", "A/B", "A/C", "Z"}, {}, {QByteArray("Z")});
    engine.rootContext()->setContextProperty("treeModel", &model);
    QQmlComponent component(&engine);
    component.setData(
        "import QtQuick\n"
        "import \"qrc:/qml/\"\n"
        "Window { width: 300; height: 200; visible: true\n"
        "  property int checks: 0\n"
        "  PVDirectorySelectionView { objectName: \"tree\"; anchors.fill: parent;\n"
        "    model: treeModel; onItemChecked: checks++ } }\n",
        QUrl("qrc:/qml/tst_tree.qml"));
    window.reset(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_NE(window, nullptr) << component.errorString().toStdString();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    tree = window->findChild<QQuickItem*>("tree");
    ASSERT_NE(tree, nullptr);
  }
  // The check box of the visible row showing `name` (rows are items of the view's
  // scene, not Qt children of the view); the last one made when a row was made again.
  QQuickItem* box(const QString& name, QQuickItem* under = nullptr) {
    QQuickItem* found = nullptr;
    for (QQuickItem* item : (under ? under : tree)->childItems()) {
      if (item->objectName() == "checkBox" && item->parentItem()->isVisible() &&
          item->parentItem()->property("dirName").toString() == name) {
        found = item;
      }
      if (QQuickItem* below = box(name, item)) found = below;
    }
    return found;
  }
  int shown(const QString& name) {
    QQuickItem* item = box(name);
    return item ? item->parentItem()->property("boxState").toInt() : -1;
  }
  void click(const QString& name) {
    QQuickItem* item = box(name);
    ASSERT_NE(item, nullptr) << name.toStdString();
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  int modelState(const QModelIndex& index) { return model.getChecked(index).toInt(); }

  QQmlEngine engine;
  PVDirectorySelectorModel model;
  std::unique_ptr<QQuickWindow> window;
  QQuickItem* tree = nullptr;
};

TEST_F(PVDirectorySelectionViewTest, ClicksCycleAndEveryRowFollows) {
  const QModelIndex a = model.index(0, 0);
  QMetaObject::invokeMethod(tree, "expand", Q_ARG(int, 0));
  // Expanded and laid out: the sub-folders' rows below their folder's, 25 pixels each.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return box("B") && box("C") && box("Z") && box("B")->parentItem()->y() == 25 &&
               box("C")->parentItem()->y() == 50 && box("Z")->parentItem()->y() == 75;
      },
      10000));

  // A leaf toggles; its parent shows the partial state the model gave it.
  click("B");
  EXPECT_EQ(modelState(model.index(0, 0, a)), Qt::Unchecked);
  EXPECT_EQ(shown("B"), Qt::Unchecked);
  EXPECT_EQ(shown("A"), Qt::PartiallyChecked);
  click("B");
  EXPECT_EQ(shown("B"), Qt::Checked);
  EXPECT_EQ(shown("A"), Qt::Checked);

  // A folder with sub-folders: checked -> partial (which unchecks it whole) -> ...
  const std::pair<int, int> cycle[] = {
      {Qt::Unchecked, Qt::Unchecked},  // checked: the next state asked is "partial"
      {Qt::Checked, Qt::Checked},      // unchecked -> checked
  };
  for (const auto& [folder, child] : cycle) {
    click("A");
    EXPECT_EQ(modelState(a), folder);
    EXPECT_EQ(shown("A"), folder);
    EXPECT_EQ(shown("B"), child) << "the sub-folders follow";
    EXPECT_EQ(shown("C"), child);
  }
  EXPECT_EQ(window->property("checks").toInt(), 4);

  // A disabled box does nothing.
  click("Z");
  EXPECT_EQ(shown("Z"), Qt::Checked);
  EXPECT_EQ(modelState(model.index(1, 0)), Qt::Checked);
  EXPECT_EQ(window->property("checks").toInt(), 4);
}

}  // namespace
