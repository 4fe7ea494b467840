// The selective-sync folder tree: building with excluded folders, tri-state propagation,
// the list of unchecked folders and the one model reset per build.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "models/PVDirectorySelectorModel.h"

namespace {

// The node at `path` ("A/B"); an invalid index when there is none.
QModelIndex find(const PVDirectorySelectorModel& model, const QString& path) {
  // An invalid index stands for the root of the tree, so the first pass searches the top-level
  // rows.
  QModelIndex parent;
  QString full;
  for (const QString& part : path.split('/')) {
    // Grows with each part: "A/B" gives "A", then "A/B". Items are matched on this full path, so a
    // folder of the same name elsewhere in the tree is not taken for it.
    full += (full.isEmpty() ? "" : "/") + part;
    QModelIndex found;
    for (int row = 0; row < model.rowCount(parent); ++row) {
      const QModelIndex child = model.index(row, 0, parent);
      auto* item = dynamic_cast<PVDirectorySelectorModelItem*>(model.itemFromIndex(child));
      if (item && item->path == full) found = child;
    }
    // Going on with an invalid parent would search the top level again for the next part.
    if (!found.isValid()) return {};
    parent = found;
  }
  return parent;
}

// Gives -1 for a missing node. Qt::Unchecked is 0, so without the separate value a folder that was
// never built would pass as unchecked.
int state(const PVDirectorySelectorModel& model, const QString& path) {
  const QModelIndex index = find(model, path);
  return index.isValid() ? model.getChecked(index).toInt() : -1;
}

constexpr int U = Qt::Unchecked;
constexpr int P = Qt::PartiallyChecked;
constexpr int C = Qt::Checked;

// Each case checks the state of the nodes and the list collected from them. Only fully unchecked
// nodes are collected: with A/B and A/C both excluded, A stays partial and is left out of the
// list.
TEST(PVDirectorySelectorModelTest, BuildShowsExcludedFoldersUnchecked) {
  struct Case {
    const char* name;
    QStringList paths;
    QStringList unchecked;
    std::vector<std::pair<QString, int>> states;
    QStringList collected;
  };
  // The order of the paths matters. With "A" first, it is made checked and excluding A/B turns it
  // partial; with the excluded "X/Y" first, X is made on the way, starts unchecked and is
  // collected too.
  const Case cases[] = {
      {"one child excluded",
       {"A", "A/B", "A/C"},
       {"A/B"},
       {{"A", P}, {"A/B", U}, {"A/C", C}},
       {"A/B"}},
      {"every child excluded keeps the parent partial",
       {"A", "A/B", "A/C"},
       {"A/B", "A/C"},
       {{"A", P}, {"A/B", U}, {"A/C", U}},
       {"A/B", "A/C"}},
      {"nothing excluded", {"A", "A/B", "Z"}, {}, {{"A", C}, {"A/B", C}, {"Z", C}}, {}},
      {"an excluded parent excludes its subtree",
       {"A", "A/B", "A/B/D", "A/C"},
       {"A"},
       {{"A", U}, {"A/B", U}, {"A/B/D", U}, {"A/C", U}},
       {"A", "A/B", "A/B/D", "A/C"}},
      // A folder excluded but first reached through a longer path shows unchecked:
      // shown checked, the next Apply would download it.
      {"excluded folder reached first through a longer path",
       {"A/B", "A", "A/C"},
       {"A"},
       {{"A", U}, {"A/B", U}, {"A/C", U}},
       {"A", "A/B", "A/C"}},
      {"a longer excluded path before its parent unchecks the parents it makes",
       {"X/Y", "X"},
       {"X/Y"},
       {{"X", U}, {"X/Y", U}},
       {"X", "X/Y"}},
      {"letter case makes separate folders",
       {"docs", "Docs"},
       {"docs"},
       {{"docs", U}, {"Docs", C}},
       {"docs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PVDirectorySelectorModel model;
    // Opens the reset that buildTree then ends, which is why isBuilding must be false afterwards.
    model.beginBuild();
    model.buildTree(c.paths, c.unchecked, {});
    for (const auto& [path, expected] : c.states)
      EXPECT_EQ(state(model, path), expected) << path.toStdString();
    EXPECT_EQ(model.collectUnchecked(), c.collected);
    EXPECT_FALSE(model.isBuilding());
  }
}

TEST(PVDirectorySelectorModelTest, SetCheckedPropagatesDownAndUp) {
  struct Step {
    const char* path;
    int value;
    std::vector<std::pair<QString, int>> states;
    // Whether the call emits flipFlopChanged, which is expected once however many nodes change.
    bool flipped;
  };
  struct Case {
    const char* name;
    QStringList unchecked;
    std::vector<Step> steps;
  };
  // Partial acts as a request to flip a settled node: on an unchecked A it checks the subtree, on
  // a checked A it unchecks it. Going upwards, A stays partial even when A/B and A/C are both
  // unchecked, and becomes checked only once both are checked again.
  const Case cases[] = {
      {"uncheck the parent", {}, {{"A", U, {{"A", U}, {"A/B", U}, {"A/C", U}, {"a", C}}, true}}},
      {"uncheck one child then the other",
       {},
       {{"A/B", U, {{"A", P}, {"A/B", U}, {"A/C", C}}, true},
        {"A/C", U, {{"A", P}, {"A/B", U}, {"A/C", U}}, true},
        {"A/C", C, {{"A", P}, {"A/C", C}}, true},
        {"A/B", C, {{"A", C}}, true}}},
      {"partial on an unchecked node checks its subtree",
       {"A"},
       {{"A", P, {{"A", C}, {"A/B", C}, {"A/C", C}}, true}}},
      {"partial on a checked node unchecks its subtree",
       {},
       {{"A", P, {{"A", U}, {"A/B", U}, {"A/C", U}}, true}}},
      {"partial on a partial node does nothing",
       {"A/B"},
       {{"A", P, {{"A", P}, {"A/B", U}, {"A/C", C}}, false}}},
      {"the value it has already changes nothing", {}, {{"A/B", C, {{"A/B", C}}, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PVDirectorySelectorModel model;
    // One model serves all steps of a case, so each step starts from the states the previous one
    // left. The top-level "a" shows that changes to "A" don't reach a folder differing only in
    // case.
    model.buildTree({"A", "A/B", "A/C", "a"}, c.unchecked, {});
    for (const Step& step : c.steps) {
      // A new spy for each step keeps the count from including earlier flips.
      QSignalSpy flips(&model, &PVDirectorySelectorModel::flipFlopChanged);
      model.setChecked(find(model, step.path), step.value);
      EXPECT_EQ(flips.count(), step.flipped ? 1 : 0) << step.path;
      for (const auto& [path, expected] : step.states) {
        EXPECT_EQ(state(model, path), expected) << step.path << " then " << path.toStdString();
      }
    }
  }
  // Neither the build order (b, A, C) nor the order of unchecking (C, A, b) matches the expected
  // list, so the sorting must come from collectUnchecked. A case-sensitive sort would put C before
  // b.
  PVDirectorySelectorModel model;
  model.buildTree({"b", "A", "A/c", "C"}, {}, {});
  model.setChecked(find(model, "C"), U);
  model.setChecked(find(model, "A"), U);
  model.setChecked(find(model, "b"), U);
  EXPECT_EQ(model.collectUnchecked(), QStringList({"A", "A/c", "b", "C"}))
      << "sorted ignoring letter case";
}

// The third argument of buildTree names the folders whose box is disabled. An invalid index reads
// as disabled, has no check state, and setting it emits nothing.
TEST(PVDirectorySelectorModelTest, EnabledStateAndInvalidIndexes) {
  PVDirectorySelectorModel model;
  model.buildTree({"A", "A/B", "Shared"}, {}, {QByteArray("Shared")});
  EXPECT_TRUE(model.getEnabled(find(model, "A")));
  EXPECT_FALSE(model.getEnabled(find(model, "Shared")));
  EXPECT_FALSE(model.getEnabled(QModelIndex()));
  EXPECT_FALSE(model.getChecked(QModelIndex()).isValid());
  QSignalSpy flips(&model, &PVDirectorySelectorModel::flipFlopChanged);
  model.setChecked(QModelIndex(), U);
  EXPECT_EQ(flips.count(), 0);
  // QML delegates read these roles by name, so a renamed role would leave their bindings without a
  // value.
  const QHash<int, QByteArray> roles = model.roleNames();
  EXPECT_EQ(roles.value(256), "dirName");
  EXPECT_EQ(roles.value(Qt::CheckStateRole), "checkState");
  EXPECT_EQ(roles.value(258), "treeModelData");
}

TEST(PVDirectorySelectorModelTest, OneResetPerBuildAndAlwaysEnded) {
  PVDirectorySelectorModel model;
  // The counts of these spies run on through the whole test, so later expectations are totals.
  QSignalSpy about(&model, &QAbstractItemModel::modelAboutToBeReset);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  QSignalSpy rows(&model, &QAbstractItemModel::rowsInserted);
  model.beginBuild();
  // Must join the reset already open: two begins and one build still give one modelAboutToBeReset
  // and one modelReset.
  model.beginBuild();  // a second request while the first build waits
  EXPECT_TRUE(model.isBuilding());
  model.buildTree({"A", "A/B"}, {}, {});
  EXPECT_EQ(about.count(), 1);
  EXPECT_EQ(reset.count(), 1);
  EXPECT_EQ(rows.count(), 0) << "rows change inside the reset, unseen";
  // Signals left blocked would keep attached views from hearing of any later change.
  EXPECT_FALSE(model.signalsBlocked());
  EXPECT_EQ(model.rowCount(), 1);

  // A listing that failed ends the reset and leaves the rows as they were.
  model.beginBuild();
  // Closes the reset without a build, so the pair of signals stays balanced and the single
  // top-level row "A" remains.
  model.abandonBuild();
  EXPECT_EQ(about.count(), 2);
  EXPECT_EQ(reset.count(), 2);
  EXPECT_FALSE(model.isBuilding());
  EXPECT_FALSE(model.signalsBlocked());
  EXPECT_EQ(model.rowCount(), 1);
  // With no build open this must emit nothing, as a modelReset without its modelAboutToBeReset
  // would break the pairing views rely on.
  model.abandonBuild();
  EXPECT_EQ(reset.count(), 2) << "nothing to end";

  // A build without a begun reset opens and ends its own.
  model.buildTree({"Z"}, {}, {});
  // One more than the two resets before, so buildTree called alone still announces its change.
  EXPECT_EQ(about.count(), 3);
  EXPECT_EQ(reset.count(), 3);
}

}  // namespace
