// The settings view model's sync-folder choice and sync mode without a server: the
// dirty flag, revert, the folder chooser loop with the "(Old)" rename, a failed move, and
// the folder tree's reset when no listing can be made.
#include <gtest/gtest.h>

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "PVDialogDriver.h"
#include "PVTestRuntime.h"
#include "dialogs/PVUIDialog.h"
#include "hub/PVQmlTypes.h"
#include "hub/PVUIHelper.h"
#include "models/PVDirectorySelectorModel.h"
#include "models/PVSettingsViewModel.h"
#include "modules/core/src/PVRuntimeInstance.h"
#include "services/PVSettingsServices.h"

namespace {

using pv::ui::PVSettingsViewModel;
using pv::ui::PVUIDialog;

// Fixture for the view model without a server. The engine provider, the runtime provider and the
// folder chooser are process-wide hooks, pointed at this object in SetUp() or by a test and
// cleared in TearDown(). Two lists record what the user would have met: where the chooser started
// and which dialogs appeared.
class PVSettingsViewModelSyncTest : public testing::Test {
 protected:
  void SetUp() override {
    engine = std::make_unique<QQmlEngine>();
    pv::ui::prepareEngine(*engine);
    PVUIDialog::setEngineProvider([this]() { return engine.get(); });
    // No runtime: whatever needs one meets the application object's error.
    PVSettingsViewModel::setRuntimeProvider([this]() {
      // Counting the requests lets a test prove that the runtime was not even asked for. The empty
      // pointer is what leads to the error text in the failed-move test.
      ++runtimeRequests;
      return ov::OVAutoPtr<pv::PVRuntimeInstance>();
    });
  }
  void TearDown() override {
    // The hooks hold lambdas that capture this fixture, so they are cleared before it goes away.
    pv::ui::setFolderChooser({});
    PVSettingsViewModel::setRuntimeProvider({});
    PVUIDialog::setEngineProvider({});
    pv::ui::PVUIHelper::instance()->setInternetConnected(false);
    // Objects released with deleteLater() wait for an event loop that is no longer running here.
    // Sending their delete events now destroys them while the engine they belong to still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    engine.reset();
  }
  // The chooser gives `answers` in turn (then cancels) and records where it started.
  void chooseInTurn(QStringList answers) {
    // The queue sits behind a shared pointer because the chooser may be copied as a function
    // object; copies then go on taking from the same list instead of starting again at the first
    // answer.
    auto queue = std::make_shared<QStringList>(std::move(answers));
    pv::ui::setFolderChooser([this, queue](const QString& title, const QString& start) {
      starts << start;
      EXPECT_EQ(title, "Select Directory");
      // An empty string is how the chooser reports a cancel.
      return queue->isEmpty() ? QString() : queue->takeFirst();
    });
  }
  // Reads the next dialog's title and text, then presses its button `button`.
  void answerNextDialog(const char* button) {
    // Arm this before the call that opens the dialog, because the tests read `dialogs` as soon as
    // that call returns. It serves one dialog; a second one needs another call.
    PVDialogDriver::whenShown([this, button](QQuickWindow* window) {
      dialogs << window->property("title").toString() + " | " + window->property("text").toString();
      QQuickItem* item = PVDialogDriver::item(window, button);
      ASSERT_NE(item, nullptr) << button;
      // The button's centre is mapped from its own coordinates to the window's, since the click is
      // sent to the window and has to land on the button as a user's would.
      const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
      QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    });
  }

  std::unique_ptr<QQmlEngine> engine;
  QTemporaryDir dir;
  // This list and the next keep growing during a test, so a block that checks them exactly clears
  // them first.
  QStringList starts;
  QStringList dialogs;
  int runtimeRequests = 0;
};

TEST_F(PVSettingsViewModelSyncTest, DirtyFollowsTheModeAndTheFolderList) {
  PVSettingsViewModel model;
  QSignalSpy dirty(&model, &PVSettingsViewModel::syncModeDirtyChanged);
  model.setSyncMode(PVSettingsViewModel::PVSyncModeCustom);
  EXPECT_TRUE(model.syncModeDirty());
  // Owner is the mode a new model starts with, so going to Custom and back crosses the dirty flag
  // twice: one signal for true, one for false.
  model.setSyncMode(PVSettingsViewModel::PVSyncModeOwner);
  EXPECT_FALSE(model.syncModeDirty()) << "back to the committed mode";
  EXPECT_EQ(dirty.count(), 2);

  model.setExcludedDirectories({"A", "B/"});
  // The list is stored without trailing slashes, so "B/" becomes "B". This matters because the
  // dirty check compares the names as they stand.
  EXPECT_EQ(model.committedExcludedDirectories(), QStringList({"A", "B"}));
  model.setPendingExcludedDirectories(QStringList{"B", "A"});
  // Setting the pending list does not recompute the flag by itself here; the test asks for it.
  // {"B","A"} against the committed {"A","B"} is then dirty.
  model.updateSyncModeDirty();
  EXPECT_TRUE(model.syncModeDirty()) << "the same folders in another order count as a change";

  model.setSyncMode(PVSettingsViewModel::PVSyncModeCustom);
  // Reverting has two differences to undo: the mode goes from Custom back to Owner, and the
  // pending list from {"B","A"} back to {"A","B"}.
  model.revertSyncMode();
  EXPECT_FALSE(model.syncModeDirty());
  EXPECT_EQ(model.syncMode(), PVSettingsViewModel::PVSyncModeOwner);
  EXPECT_EQ(model.pendingExcludedDirectories(), QStringList({"A", "B"}));

  model.applySyncMode();
  EXPECT_EQ(runtimeRequests, 0) << "nothing to apply: no runtime asked, no job";
}

TEST_F(PVSettingsViewModelSyncTest, ChoosingTheSyncFolder) {
  const QString home = dir.filePath("home");
  const QString other = dir.filePath("other");
  // The inner folder is a marker: the last block looks for it to see that the rename kept the
  // content.
  ASSERT_TRUE(QDir().mkpath(home + "/Parvel/inside"));
  ASSERT_TRUE(QDir().mkpath(other));
  const QString current = home + "/Parvel/";
  {
    SCOPED_TRACE("the folder holding the sync folder now");
    PVSettingsViewModel model;
    model.setSyncPath(current);
    chooseInTurn({home});
    // The choice `home` leads to home/Parvel/, which is already the sync folder. That counts as no
    // change, so the result is false and no dialog opens, although the folder exists.
    EXPECT_FALSE(model.onDirectorySelect(true));
    EXPECT_EQ(model.syncPath(), current);
    EXPECT_EQ(starts, QStringList({home})) << "starts in the sync folder's parent";
  }
  {
    SCOPED_TRACE("cancelled");
    PVSettingsViewModel model;
    model.setSyncPath(current);
    chooseInTurn({});
    EXPECT_FALSE(model.onDirectorySelect(true));
    EXPECT_EQ(model.syncPath(), current);
  }
  {
    SCOPED_TRACE("a folder without Parvel");
    PVSettingsViewModel model;
    model.setSyncPath(current);
    chooseInTurn({other});
    EXPECT_TRUE(model.onDirectorySelect(true));
    // The model adds "/Parvel/" to the chosen folder; the user picks the parent, not the sync
    // folder itself.
    EXPECT_EQ(model.syncPath(), other + "/Parvel/");
    EXPECT_FALSE(QFileInfo::exists(other + "/Parvel")) << "not created here";
  }
  {
    SCOPED_TRACE("without rename, an existing Parvel is refused and the chooser asks again");
    // The earlier blocks left their entries in both lists, and the checks below compare exact
    // contents.
    starts.clear();
    dialogs.clear();
    PVSettingsViewModel model;
    model.setSyncPath(other + "/Parvel/");
    chooseInTurn({dir.path() + "/home", other});
    answerNextDialog("primaryButton");
    // The first answer, home, already holds a Parvel folder that is not the one in use, so the
    // dialog appears and the chooser opens again. The second answer, other, leads to
    // other/Parvel/, the current path, which ends the loop with false.
    EXPECT_FALSE(model.onDirectorySelect(false)) << "the second choice is the folder in use";
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs.at(0),
              "Sync Path Exists | Selected directory contains folder \"Parvel\", please select "
              "another directory");
    EXPECT_EQ(starts, QStringList({other, home})) << "again from the refused folder's parent";
  }
  {
    SCOPED_TRACE("with rename, \"Rename old\" moves the existing folder aside");
    dialogs.clear();
    PVSettingsViewModel model;
    model.setSyncPath(other + "/Parvel/");
    chooseInTurn({home});
    answerNextDialog("primaryButton");
    // With rename allowed, one choice is enough: the existing home/Parvel becomes home/Parvel
    // (Old), which frees the name. The new folder is not created at this point, so home/Parvel is
    // absent afterwards.
    EXPECT_TRUE(model.onDirectorySelect(true));
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs.at(0),
              "Sync Path Exists | Sync path exists, rename old or select another destination");
    EXPECT_EQ(model.syncPath(), home + "/Parvel/");
    EXPECT_FALSE(QFileInfo::exists(home + "/Parvel"));
    EXPECT_TRUE(QFileInfo::exists(home + "/Parvel (Old)/inside")) << "moved with its content";
  }
}

TEST_F(PVSettingsViewModelSyncTest, AFailedMoveKeepsTheFolderInUse) {
  const QString current = dir.filePath("Parvel") + "/";
  PVSettingsViewModel model;
  model.setSyncPath(current);
  chooseInTurn({dir.filePath("elsewhere")});
  answerNextDialog("primaryButton");
  // The runtime provider gives nothing, so the move fails with the application object's error. The
  // model shows it in a dialog and keeps the old path.
  model.onDirectoryMove();
  ASSERT_EQ(dialogs.size(), 1);
  EXPECT_EQ(dialogs.at(0),
            "Move error | Error during move: Getting uninitilized runtime from AppDelegate!");
  EXPECT_EQ(model.syncPath(), current) << "the next save must not store a folder never moved";
}

TEST_F(PVSettingsViewModelSyncTest, AMoveGoesThroughTheRuntime) {
  // The runtime is created but not signed in during this test, so no server has to answer at this
  // address.
  PVTestRuntime runtime("http://127.0.0.1:9", "alice", "alice-password", 0);
  runtime.create();
  const QString sync = QString::fromStdString(runtime.syncPath());
  ASSERT_TRUE(QDir().mkpath(sync + "Docs"));
  PVSettingsViewModel model;
  model.loadSettings(runtime.runtime->getSettings());
  ASSERT_EQ(model.syncPath(), sync);

  // Into the sync folder itself: the runtime refuses, and everything stays.
  chooseInTurn({sync + "Docs"});
  answerNextDialog("primaryButton");
  // The target would be Docs/Parvel inside the very folder being moved, which cannot work. The
  // refusal must leave three things alone: the model's path, the folder on disk and the stored
  // settings.
  model.onDirectoryMove();
  ASSERT_EQ(dialogs.size(), 1);
  EXPECT_TRUE(dialogs.at(0).startsWith("Move error | Error during move: Cannot move"))
      << dialogs.at(0).toStdString();
  EXPECT_EQ(model.syncPath(), sync);
  EXPECT_TRUE(QFileInfo(sync + "Docs").isDir());
  EXPECT_EQ(QString::fromStdString(runtime.onDisk().syncPath()), sync);

  // Elsewhere: the folder moves with its content and the settings file says so.
  const QString elsewhere = dir.filePath("elsewhere");
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  chooseInTurn({elsewhere});
  // No dialog answer is armed for this move, because none is expected; `dialogs` still holds the
  // single entry of the refusal.
  model.onDirectoryMove();
  EXPECT_EQ(dialogs.size(), 1) << "no error this time";
  EXPECT_EQ(model.syncPath(), elsewhere + "/Parvel/");
  EXPECT_TRUE(QFileInfo(elsewhere + "/Parvel/Docs").isDir());
  EXPECT_FALSE(QFileInfo::exists(sync));
  // cleanPath() drops the trailing slash, so the stored path is compared without regard to how its
  // end is written.
  EXPECT_EQ(QDir::cleanPath(QString::fromStdString(runtime.onDisk().syncPath())),
            elsewhere + "/Parvel");
}

TEST_F(PVSettingsViewModelSyncTest, FolderTreeWithoutListing) {
  PVSettingsViewModel model;
  QSignalSpy created(&model, &PVSettingsViewModel::directorySelectorModelChanged);
  answerNextDialog("primaryButton");
  // While offline the request stops at the message, before a model is created.
  model.initDirectorySelectorModel();
  ASSERT_EQ(dialogs.size(), 1);
  EXPECT_EQ(dialogs.at(0),
            "No internet connection | This property can be changed only when internet "
            "connection is available");
  EXPECT_EQ(model.directorySelectorModel(), nullptr) << "offline: nothing else happens";

  pv::ui::PVUIHelper::instance()->setInternetConnected(true);
  // Now the connection flag is set but there is still no runtime. The model is created, once, and
  // its reset is opened, but no listing can follow to close it.
  model.initDirectorySelectorModel();
  ASSERT_NE(model.directorySelectorModel(), nullptr);
  EXPECT_EQ(created.count(), 1);
  // The listing could not start: the reset it opened is ended, the views stop waiting.
  EXPECT_FALSE(model.directorySelectorModel()->isBuilding());
  // Signals left blocked would cut the views off from later changes to the tree.
  EXPECT_FALSE(model.directorySelectorModel()->signalsBlocked());
  EXPECT_FALSE(model.directoryListLoading());
}

}  // namespace
