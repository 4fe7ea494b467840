// The tray widget's states, menus, click logic and balloons, without a notification
// area (offscreen), without a runtime and with one.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWindow>

#include "PVAccessibleTree.h"
#include "PVTestRuntime.h"
#include "PVUrlCatcher.h"
#include "hub/PVUIHelper.h"
#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/PVSettings.h"
#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/diff/PVCommandQueues.h"
#include "runtime/base/OVException.h"
#include "tray/PVITrayViewModel.h"
#include "tray/PVUISystemTrayWidget.h"

namespace {

using pv::ui::PVITrayViewModel;
using pv::ui::PVUISystemTrayWidget;
using State = PVITrayViewModel::SyncState;

ov::OVAutoPtr<pv::PVRuntimeInstance> noRuntime() {
  throw ov::OVException("Getting uninitilized runtime from AppDelegate!", 0);
}

std::unique_ptr<PVUISystemTrayWidget> makeTray() {
  return std::make_unique<PVUISystemTrayWidget>(nullptr, noRuntime, false);
}

QStringList menuOf(const PVUISystemTrayWidget& tray) {
  QStringList rows;
  for (int row = 0; row < tray.viewModel()->menuCount(); ++row) {
    rows << tray.viewModel()->menuText(row);
  }
  return rows;
}

void waitUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 30000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
}

// Each slot sets what its row names and leaves the rest as it was: the slots run in
// this order on one tray, each row checked after its slot.
TEST(PVUISystemTrayWidget, StateTable) {
  auto tray = makeTray();
  PVITrayViewModel* vm = tray->viewModel();
  // The constructor ends in the uninitialised state.
  EXPECT_EQ(tray->statusSource(), "Starting...");
  EXPECT_EQ(vm->syncState(), State::Uninitialized);
  EXPECT_EQ(vm->syncTimeText(), "Not synced yet");
  EXPECT_EQ(tray->iconName(), "TrayIconOff");

  struct Row {
    const char* name;
    std::function<void()> slot;
    const char* status;
    int state;
    const char* progressText;  // nullptr: not checked (unchanged from the row before)
    const char* timeText;
    const char* icon;
    const char* toolTip;
  };
  // The row before sets a visible value, so "unchanged" is seen as such.
  const Row rows[] = {
      {"progress start", [&] { tray->onProgressStart(); }, "Syncing...", State::Syncing,
       "Syncing...", "", "TraySyncing", "Parvel Foldwise Oriel\nSyncing..."},
      {"network up only changes the icon", [&] { tray->onNetworkChanged(true); }, "Syncing...",
       State::Syncing, "Syncing...", "", "TrayIcon", "Parvel Foldwise Oriel\nSyncing..."},
      {"suspending", [&] { tray->onRuntimeSuspending(); }, "Syncing...", State::Pausing,
       "Syncing...", "", "TraySyncing", "Parvel Foldwise Oriel\nSyncing..."},
      {"progress end while pausing changes nothing", [&] { tray->onProgressEnd(); }, "Syncing...",
       State::Pausing, "Syncing...", "", "TraySyncing", "Parvel Foldwise Oriel\nSyncing..."},
      {"suspended", [&] { tray->onRuntimeSuspended(); }, "Paused", State::Paused, "Paused", "",
       "TrayPause", "Parvel Foldwise Oriel\nPaused"},
      {"starting", [&] { tray->onRuntimeStarting(); }, "Starting...", State::Starting,
       "Starting...", "", "TraySyncing", "Parvel Foldwise Oriel\nStarting..."},
      {"started changes no state", [&] { tray->onRuntimeStarted(); }, "Starting...",
       State::Starting, "Starting...", "", "TraySyncing", "Parvel Foldwise Oriel\nStarting..."},
      {"network down", [&] { tray->onNetworkChanged(false); }, "Offline", State::Offline, "Offline",
       "The server cannot be reached", "TrayIconOff",
       "Parvel Foldwise Oriel\nOffline The server cannot be reached"},
      {"progress end while offline changes nothing", [&] { tray->onProgressEnd(); }, "Offline",
       State::Offline, "Offline", "The server cannot be reached", "TrayIconOff",
       "Parvel Foldwise Oriel\nOffline The server cannot be reached"},
      {"progress start while offline changes nothing", [&] { tray->onProgressStart(); }, "Offline",
       State::Offline, "Offline", "The server cannot be reached", "TrayIconOff",
       "Parvel Foldwise Oriel\nOffline The server cannot be reached"},
      {"signed in keeps the state", [&] { tray->onSignedIn(); }, "Initializing...", State::Offline,
       "Offline", "The server cannot be reached", "TrayIconOff",
       "Parvel Foldwise Oriel\nInitializing..."},
      {"signed out", [&] { tray->onSignedOut(); }, "Waiting for user login...", State::SignedOut,
       "Waiting for user login...", "", "TrayIconOff",
       "Parvel Foldwise Oriel\nWaiting for user login..."},
      {"uninitialised", [&] { tray->onUninitialized(); }, "Starting...", State::Uninitialized,
       "Starting...", "Not synced yet", "TrayIconOff", "Parvel Foldwise Oriel\nStarting..."},
  };
  for (const Row& row : rows) {
    vm->setSyncProgress(0.5f);
    row.slot();
    EXPECT_EQ(tray->statusSource(), row.status) << row.name;
    EXPECT_EQ(vm->syncState(), row.state) << row.name;
    EXPECT_EQ(vm->syncProgressText(), row.progressText) << row.name;
    EXPECT_EQ(vm->syncTimeText(), row.timeText) << row.name;
    EXPECT_EQ(tray->iconName(), row.icon) << row.name;
    EXPECT_EQ(tray->toolTip(), row.toolTip) << row.name;
  }

  // The end of a batch: synced, the time of now, the progress back to 0.
  tray->onProgressStart();
  vm->setSyncProgress(0.7f);
  tray->onProgressEnd();
  EXPECT_EQ(vm->syncState(), State::Synced);
  EXPECT_EQ(vm->syncProgressText(), "Synced");
  EXPECT_TRUE(vm->syncTimeText().startsWith("Today ")) << vm->syncTimeText().toStdString();
  EXPECT_EQ(vm->syncProgress(), 0.0f);
  EXPECT_EQ(tray->iconName(), "TrayIcon");
  EXPECT_EQ(tray->toolTip(), "Parvel Foldwise Oriel\nSynced " + vm->syncTimeText());
  EXPECT_GE(tray->lastSyncTime(), 0);
}

// A sync stopped for a reason the user did not choose says so while it stays stopped:
// the pause it takes, a batch's last progress and its items keep the reason; the next
// start clears it.
TEST(PVUISystemTrayWidget, AStopReasonStaysUntilTheNextStart) {
  auto tray = makeTray();
  PVITrayViewModel* vm = tray->viewModel();
  const QString reason = "Stopped: the server's certificate changed";
  tray->onProgressStart();
  tray->setStopReason(PVUISystemTrayWidget::kCertificateChangedReason);
  const auto stopped = [&](const char* step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(tray->statusSource(), reason);
    EXPECT_EQ(vm->syncState(), State::Paused);
    EXPECT_EQ(vm->syncProgressText(), reason);
    EXPECT_EQ(tray->iconName(), "TrayError");
  };
  stopped("at once");
  tray->onRuntimeSuspending();
  stopped("while the pause is under way");
  tray->onRuntimeSuspended();
  stopped("after the pause");
  tray->onProgressStart();
  tray->updateProgress(false);
  tray->onProgressEnd();
  stopped("after the batch's last progress");
  tray->onRuntimeStarting();
  EXPECT_EQ(tray->statusSource(), "Starting...");
  EXPECT_EQ(vm->syncState(), State::Starting);
  tray->onRuntimeSuspended();
  EXPECT_EQ(tray->statusSource(), "Paused") << "a later pause of the user's is a pause";
  tray->setStopReason(PVUISystemTrayWidget::kCertificateChangedReason);
  tray->setStopReason(nullptr);
  EXPECT_TRUE(tray->stopReason().isEmpty());
}

// A password the server refused is a stop, at start-up (nothing signed in yet, the
// tray starting) as in a running sync: the tray says why, never that it starts or
// syncs, and its resume button and first menu entry ask for the password instead of
// starting an engine the server would refuse again. The next start clears it.
TEST(PVUISystemTrayWidget, ARefusedPasswordStopsAndAsksForThePassword) {
  const QString reason = "Stopped: password refused";
  struct Case {
    const char* name;
    std::function<void(PVUISystemTrayWidget&)> before;
    QString firstMenuEntry;  // while stopped
  };
  const Case cases[] = {
      {"at start-up", [](PVUISystemTrayWidget&) {}, "Enter password"},
      {"while syncing",
       [](PVUISystemTrayWidget& tray) {
         tray.onSignedIn();
         tray.onRuntimeStarting();
         tray.onProgressStart();
         tray.onRuntimeSuspending();
         tray.onRuntimeSuspended();
       },
       "Resume syncing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tray = makeTray();
    PVITrayViewModel* vm = tray->viewModel();
    c.before(*tray);
    tray->setStopReason(PVUISystemTrayWidget::kPasswordRefusedReason);
    EXPECT_EQ(tray->statusSource(), reason);
    EXPECT_EQ(vm->syncProgressText(), reason);
    EXPECT_EQ(vm->syncState(), State::Paused);
    EXPECT_EQ(tray->iconName(), "TrayError");
    ASSERT_GT(vm->menuCount(), 0);
    EXPECT_EQ(vm->menuText(0), c.firstMenuEntry);

    QSignalSpy asked(tray.get(), &PVUISystemTrayWidget::passwordRequested);
    tray->onToggleSyncStateClicked();
    EXPECT_EQ(asked.count(), 1) << "the resume button";
    vm->triggerMenu(0);
    EXPECT_EQ(asked.count(), 2) << "the first menu entry";
    EXPECT_EQ(vm->syncState(), State::Paused) << "nothing was started";

    tray->onRuntimeStarting();
    EXPECT_TRUE(tray->stopReason().isEmpty());
    EXPECT_EQ(vm->syncState(), State::Starting);
    EXPECT_NE(vm->menuText(0), "Enter password");
    tray->onToggleSyncStateClicked();
    EXPECT_EQ(asked.count(), 2) << "the password is asked for only while it is refused";
  }
}

// Downloads that wait for free space while the rest of the sync goes on are a lasting
// state, not only a balloon: a running sync (syncing or synced, its progress and state
// kept) shows why it waits with the error icon until space is back. A pause says paused,
// a stop its own reason, and the next start clears the wait (the engine tells again).
TEST(PVUISystemTrayWidget, DownloadsWaitingForSpaceShowWhileTheSyncRuns) {
  auto tray = makeTray();
  PVITrayViewModel* vm = tray->viewModel();
  const QString waits = "Downloads wait for free space in the sync folder";
  const auto shows = [&](const char* step, const QString& status, State state, const char* icon) {
    SCOPED_TRACE(step);
    EXPECT_EQ(tray->statusSource(), status);
    EXPECT_EQ(vm->syncProgressText(), status);
    EXPECT_EQ(vm->syncState(), state);
    EXPECT_EQ(tray->iconName(), icon);
    EXPECT_TRUE(tray->toolTip().contains(status)) << tray->toolTip().toStdString();
  };
  tray->onRuntimeStarting();
  tray->onProgressStart();
  tray->onProgressEnd();
  tray->onFreeSpaceWait(true);
  shows("synced, then the disk fills", waits, State::Synced, "TrayError");
  tray->onProgressStart();
  shows("a batch of uploads", waits, State::Syncing, "TrayError");
  tray->updateProgress(true);
  shows("its progress told again", waits, State::Syncing, "TrayError");
  tray->onProgressEnd();
  shows("the batch done", waits, State::Synced, "TrayError");
  tray->onTotalProgress(1, 0);
  shows("the total told", waits, State::Synced, "TrayError");
  tray->onFreeSpaceWait(false);
  shows("space back", "Synced", State::Synced, "TrayIcon");

  tray->onFreeSpaceWait(true);
  tray->onRuntimeSuspending();
  tray->onRuntimeSuspended();
  shows("paused while waiting", "Paused", State::Paused, "TrayPause");
  tray->setStopReason(PVUISystemTrayWidget::kCertificateChangedReason);
  shows("stopped while waiting", "Stopped: the server's certificate changed", State::Paused,
        "TrayError");
  tray->onRuntimeStarting();
  EXPECT_TRUE(tray->waitReason().isEmpty()) << "a new start tells again";
  tray->onProgressStart();
  tray->onProgressEnd();
  shows("after the start", "Synced", State::Synced, "TrayIcon");
}

// Changes that wait to be tried again (their command failed: the server out of reach
// or refusing) are no completed sync: the end of the batch says how many wait, with the
// error icon, and the last sync's time stays; "Synced" comes once none waits, and a new
// start forgets the count (the engine tells again). A running batch shows its progress.
TEST(PVUISystemTrayWidget, ChangesThatWaitAreNeverShownAsSynced) {
  auto tray = makeTray();
  PVITrayViewModel* vm = tray->viewModel();
  const auto shows = [&](const char* step, const QString& status, State state, const char* icon) {
    SCOPED_TRACE(step);
    EXPECT_EQ(vm->syncProgressText(), status);
    EXPECT_EQ(vm->syncState(), state);
    EXPECT_EQ(tray->iconName(), icon);
    EXPECT_TRUE(tray->toolTip().contains(status)) << tray->toolTip().toStdString();
  };
  tray->onRuntimeStarting();
  tray->onProgressStart();
  tray->onChangesWaiting(3);
  shows("told while the batch runs", "Syncing...", State::Syncing, "TraySyncing");
  tray->onProgressEnd();
  shows("the batch done", "3 changes wait to be synced", State::Synced, "TrayError");
  EXPECT_EQ(vm->syncTimeText(), "Not synced yet") << "nothing was synced";
  EXPECT_EQ(tray->lastSyncTime(), -1);
  tray->onTotalProgress(1, 0);
  shows("the total told", "3 changes wait to be synced", State::Synced, "TrayError");
  tray->onChangesWaiting(2);
  shows("one went through", "2 changes wait to be synced", State::Synced, "TrayError");
  tray->onChangesWaiting(0);
  shows("none waits", "Synced", State::Synced, "TrayIcon");
  EXPECT_GE(tray->lastSyncTime(), 0) << "the last of them went through now";
  EXPECT_TRUE(vm->syncTimeText().startsWith("Today ")) << vm->syncTimeText().toStdString();

  tray->onChangesWaiting(3);
  tray->onFreeSpaceWait(true);
  shows("the disk full as well", "Downloads wait for free space in the sync folder", State::Synced,
        "TrayError");
  tray->onFreeSpaceWait(false);
  shows("space back", "3 changes wait to be synced", State::Synced, "TrayError");
  tray->onRuntimeStarting();
  tray->onProgressStart();
  tray->onProgressEnd();
  shows("after a new start", "Synced", State::Synced, "TrayIcon");
}

// The uploads' counter as a test sets it: half of 10 KiB moved, stalled or not.
class StallingCounter : public pv::PVQueueDispatcherStateListener<pv::PVOutputQueue::CommandPtr> {
 public:
  using CommandPtr = pv::PVOutputQueue::CommandPtr;
  void commandQueued(const CommandPtr&) override {}
  void commandStarted(const CommandPtr&) override {}
  void commandProgress(const CommandPtr&, double) override {}
  void commandFinished(const CommandPtr&) override {}
  void commandFailed(const CommandPtr&) override {}
  int64_t remainingSeconds() override { return 5; }
  int32_t pendingTransfers() override { return 1; }
  double remainingKiB() override { return 5; }
  double totalKiB() override { return 10; }
  void resetTotal() override {}
  double processedKiB() override { return 5; }
  bool stalled() override { return stalledNow; }
  bool stalledNow = false;
};

// A transfer that moves nothing (a server that stopped answering) shows that the sync
// waits, not a time left; the engine's report, which comes every few seconds while no
// item tells anything, brings it. Once it moves again the time left is back.
TEST(PVUISystemTrayWidget, ATransferThatMovesNothingShowsThatItWaits) {
  PVTestRuntime runtime{"http://127.0.0.1:9", "alice", "alice-password", 1};
  runtime.create();
  pv::PVOutputQueue& uploads = runtime.runtime->context()->outputQueue();
  const auto counted = uploads.stateListener;
  auto* counter = new StallingCounter();
  uploads.stateListener = ov::OVAutoPtr<pv::PVOutputQueue::StateListener>(counter);
  const PVUISystemTrayWidget::RuntimeProvider provider = [&runtime] { return runtime.runtime; };
  auto tray = std::make_unique<PVUISystemTrayWidget>(nullptr, provider, false);
  PVITrayViewModel* vm = tray->viewModel();
  tray->onRuntimeStarting();
  tray->onProgressStart();
  tray->updateProgress(false);
  EXPECT_EQ(vm->syncProgressText(), "Syncing 50%");
  EXPECT_NE(vm->syncTimeText(), "Waiting for the server");

  counter->stalledNow = true;
  tray->onTotalProgress(0, -1);
  EXPECT_EQ(vm->syncProgressText(), "Syncing 50%");
  EXPECT_EQ(vm->syncTimeText(), "Waiting for the server");
  EXPECT_TRUE(tray->toolTip().endsWith("Syncing 50% Waiting for the server"))
      << tray->toolTip().toStdString();

  counter->stalledNow = false;
  tray->onTotalProgress(0, 1);
  EXPECT_TRUE(vm->syncTimeText().endsWith(" left")) << vm->syncTimeText().toStdString();
  tray.reset();
  uploads.stateListener = counted;
}

// The widget as a screen reader reads it: the state, every button of its title bar, the
// pause control, the search field, the recent files with their actions and the footer's
// buttons, each with its name.
TEST(PVUISystemTrayWidget, ScreenReaderFindsEveryControlNamed) {
  PV_NEEDS_ACCESSIBILITY();
  auto tray = makeTray();
  pv::PVFile record;
  record.path = "Reports\\q3.txt";
  tray->onItemChanged(pv::ui::PVDataModelItemPtr(
      new PVDataModelItem(record, true, 1.0, PVDataModelItem::PVSyncStateSynced)));
  tray->onProgressStart();
  tray->onTrayIconActivated(QSystemTrayIcon::Trigger);
  auto* window = qobject_cast<QQuickWindow*>(tray->widget());
  ASSERT_NE(window, nullptr);
  window->setProperty("searchPanelVisible", true);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  const auto tree = PVAccessibleTree::of(window);
  const QStringList unnamed = PVAccessibleTree::unnamed(tree);
  EXPECT_TRUE(unnamed.isEmpty()) << "controls without a name: " << unnamed.join(", ").toStdString();
  const QStringList names = PVAccessibleTree::controlNames(tree);
  for (const char* name :
       {"Open the sync folder", "Search", "Settings", "pause", "Search recent files",
        "Share q3.txt", "More for q3.txt", "Folder Reports", "Browse", "Sign in"}) {
    EXPECT_TRUE(names.contains(QString::fromUtf8(name)))
        << name << " not in " << names.join(" | ").toStdString();
  }
  bool rowNamed = false;
  for (const QString& name : names) rowNamed = rowNamed || name.startsWith("q3.txt, ");
  EXPECT_TRUE(rowNamed) << "the recent file is not read as its name: "
                        << names.join(" | ").toStdString();
}

// Escape closes the pop-up as a click outside it does.
TEST(PVUISystemTrayWidget, EscapeClosesTheWidget) {
  auto tray = makeTray();
  tray->onTrayIconActivated(QSystemTrayIcon::Trigger);
  auto* window = qobject_cast<QQuickWindow*>(tray->widget());
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  window->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  QTest::keyClick(window, Qt::Key_Escape);
  waitUntil([&] { return !window->isVisible(); });
  EXPECT_FALSE(window->isVisible()) << "Escape did not close the widget";
}

TEST(PVUISystemTrayWidget, MenusFollowTheSignInAndThePin) {
  auto tray = makeTray();
  // Before the first sign-in state there is no "Sign in" entry.
  EXPECT_EQ(menuOf(*tray),
            QStringList({"Pin widget", "-", "Help center", "-", "Quit Parvel Foldwise"}));
  tray->onToggleWidgetPinClicked();
  EXPECT_TRUE(tray->viewModel()->widgetPinned());
  EXPECT_EQ(menuOf(*tray).first(), "Unpin widget");
  tray->onToggleWidgetPinClicked();
  EXPECT_FALSE(tray->viewModel()->widgetPinned());
  EXPECT_EQ(menuOf(*tray).first(), "Pin widget");

  tray->onSignedIn();
  EXPECT_EQ(menuOf(*tray),
            QStringList({"Pause syncing", "Pin widget", "Open folder", "-", "Preferences",
                         "Help center", "-", "Log out", "Quit Parvel Foldwise"}));
  {
    // "Log out" asks the hub, which takes the desktop entries away with the account.
    QSignalSpy logout(tray.get(), &PVUISystemTrayWidget::logoutRequested);
    tray->viewModel()->triggerMenu(7);
    EXPECT_EQ(logout.count(), 1);
  }
  tray->onRuntimeSuspended();
  EXPECT_EQ(menuOf(*tray).first(), "Resume syncing");
  tray->onRuntimeStarted();
  EXPECT_EQ(menuOf(*tray).first(), "Pause syncing");

  {
    // Both menus' help centre: one address, the deployment's.
    PVUrlCatcher browser;
    tray->viewModel()->triggerMenu(5);
    tray->onSignedOut();
    tray->viewModel()->triggerMenu(3);
    const QString address = pv::ui::PVUIHelper::helpCenterUrl();
    EXPECT_EQ(browser.opened, QStringList({address, address}));
  }
  tray->onSignedOut();
  EXPECT_EQ(menuOf(*tray), QStringList({"Sign in", "Pin widget", "-", "Help center", "-",
                                        "Quit Parvel Foldwise"}));
  QSignalSpy login(tray.get(), &PVUISystemTrayWidget::loginRequested);
  tray->viewModel()->triggerMenu(0);
  ASSERT_EQ(login.count(), 1);
  EXPECT_EQ(login.at(0).at(0).toInt(), -1);
  tray->viewModel()->triggerMenu(2);  // a separator: nothing
  tray->viewModel()->triggerMenu(99);
  EXPECT_EQ(login.count(), 1);
}

TEST(PVUISystemTrayWidget, DoubleClickOpensWhatTheStateAllows) {
  auto tray = makeTray();
  QSignalSpy main(tray.get(), &PVUISystemTrayWidget::mainWindowRequested);
  QSignalSpy login(tray.get(), &PVUISystemTrayWidget::loginRequested);
  struct Case {
    const char* name;
    std::function<void()> before;
    int mains;
    int logins;
  };
  const Case cases[] = {
      {"uninitialised: nothing", [] {}, 0, 0},
      {"signed out: the sign-in", [&] { tray->onSignedOut(); }, 0, 1},
      {"signed in: the main window", [&] { tray->onSignedIn(); }, 1, 1},
  };
  for (const Case& c : cases) {
    c.before();
    tray->onTrayIconActivated(QSystemTrayIcon::DoubleClick);
    QCoreApplication::processEvents();  // the call is queued
    EXPECT_EQ(main.count(), c.mains) << c.name;
    EXPECT_EQ(login.count(), c.logins) << c.name;
  }
  EXPECT_EQ(tray->widget(), nullptr) << "a double click never opens the widget";
}

// A click opens the widget beside the icon; a click while it is open closes it; the
// same click must not open it again (the widget closes itself first when it loses
// activation), unless it is pinned.
TEST(PVUISystemTrayWidget, ClickLogicWithTheReopenGuard) {
  auto tray = makeTray();
  tray->onTrayIconActivated(QSystemTrayIcon::Trigger);
  auto* window = qobject_cast<QWindow*>(tray->widget());
  ASSERT_NE(window, nullptr) << "Widget.qml did not load as a window";
  EXPECT_TRUE(window->isVisible()) << "the click that creates the widget shows it";
  EXPECT_EQ(window->objectName(), "Widget");

  QSignalSpy closing(window, SIGNAL(windowClosing()));
  tray->onTrayIconActivated(QSystemTrayIcon::Context);
  // The close is delivered on the event loop.
  waitUntil([&] { return !window->isVisible() && closing.count() > 0; });
  EXPECT_FALSE(window->isVisible()) << "a click on the open, unpinned widget closes it";
  EXPECT_GE(closing.count(), 1) << "the page tells the tray it closed";
  // Within 500 ms of the close nothing opens it.
  tray->onTrayIconActivated(QSystemTrayIcon::Trigger);
  EXPECT_FALSE(window->isVisible());
  // Other reasons never open it.
  tray->onTrayIconActivated(QSystemTrayIcon::MiddleClick);
  EXPECT_FALSE(window->isVisible());

  // Pinned, the guard does not apply, and a click shows it again rather than closing it.
  tray->onToggleWidgetPinClicked();
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->flags() & Qt::WindowStaysOnTopHint);
  tray->onTrayIconActivated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(window->isVisible());

  // Unpinned again, after the guard's time a click opens the closed widget.
  tray->onToggleWidgetPinClicked();
  window->close();
  waitUntil([&] { return !window->isVisible(); });
  QThread::msleep(PVUISystemTrayWidget::kReopenGuardMs + 50);
  tray->onTrayIconActivated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(window->isVisible());

  // The shutdown turns activations off.
  window->close();
  waitUntil([&] { return !window->isVisible(); });
  QThread::msleep(PVUISystemTrayWidget::kReopenGuardMs + 50);
  tray->setActivationEnabled(false);
  tray->onTrayIconActivated(QSystemTrayIcon::Trigger);
  EXPECT_FALSE(window->isVisible());
}

// The page's signals reach the tray: a search reloads, a page request appends, a
// toggle with no runtime does nothing.
TEST(PVUISystemTrayWidget, WidgetPageSignalsAreConnected) {
  auto tray = makeTray();
  tray->onTrayIconActivated(QSystemTrayIcon::Trigger);
  QObject* page = tray->widget();
  ASSERT_NE(page, nullptr);
  QSignalSpy login(tray.get(), &PVUISystemTrayWidget::loginRequested);
  tray->onSignedOut();
  QMetaObject::invokeMethod(page, "openFoldwiseClicked");
  waitUntil([&] { return login.count() > 0; });
  EXPECT_EQ(login.count(), 1) << "openFoldwiseClicked reaches the tray (queued)";
  // Rows of the list outside the list do nothing (and do not crash).
  for (const char* signal :
       {"fileSelected", "fileShared", "fileRevealFinder", "folderRevealFinder", "folderShared"}) {
    QMetaObject::invokeMethod(page, signal, Q_ARG(int, 3));
  }
}

// The page's header follows the view model: the progress bar or the busy picture, and
// the pause control by state; the search field sets the filter and reports each change.
TEST(PVUISystemTrayWidget, WidgetPageFollowsTheViewModel) {
  auto tray = makeTray();
  tray->onTrayIconActivated(QSystemTrayIcon::Trigger);
  QObject* page = tray->widget();
  ASSERT_NE(page, nullptr);
  PVITrayViewModel* vm = tray->viewModel();
  const auto item = [page](const char* name) {
    QObject* found = page->findChild<QObject*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  };
  QObject* bar = item("progressBar");
  QObject* busy = item("preload");
  QObject* pause = item("pauseButton");
  ASSERT_TRUE(bar && busy && pause);
  const auto shown = [](QObject* o) { return o->property("visible").toBool(); };

  struct Case {
    const char* name;
    int state;
    float progress;
    bool bar;
    bool busy;
    bool pauseShown;
    bool pauseEnabled;
  };
  const Case cases[] = {
      {"syncing, nothing measured yet", State::Syncing, 0.004f, false, true, true, true},
      {"syncing, measured", State::Syncing, 0.005f, true, false, true, true},
      {"synced", State::Synced, 0.0f, false, false, false, false},
      {"offline", State::Offline, 0.0f, false, false, false, false},
      {"starting", State::Starting, 0.0f, false, true, true, false},
      {"pausing", State::Pausing, 0.0f, false, true, true, false},
      {"paused", State::Paused, 0.0f, false, false, true, true},
  };
  for (const Case& c : cases) {
    vm->setSyncState(c.state);
    vm->setSyncProgress(c.progress);
    EXPECT_EQ(shown(bar), c.bar) << c.name;
    EXPECT_EQ(shown(busy), c.busy) << c.name;
    EXPECT_EQ(shown(pause), c.pauseShown) << c.name;
    if (c.pauseShown) {
      EXPECT_EQ(pause->property("enabled").toBool(), c.pauseEnabled) << c.name;
    }
  }

  QSignalSpy searches(page, SIGNAL(searchChanged(QString)));
  page->setProperty("searchPanelVisible", true);
  QObject* field = item("searchField");
  ASSERT_NE(field, nullptr);
  field->setProperty("text", QStringLiteral("p"));
  field->setProperty("text", QStringLiteral("pl"));
  EXPECT_EQ(vm->recentFilterText(), "pl");
  ASSERT_EQ(searches.count(), 2);
  EXPECT_EQ(searches.at(1).at(0).toString(), "pl");
  page->setProperty("searchPanelVisible", false);
  EXPECT_EQ(field->property("text").toString(), "");
  ASSERT_GE(searches.count(), 3);
  EXPECT_EQ(searches.at(2).at(0).toString(), "") << "closing the panel clears the search";
}

TEST(PVUISystemTrayWidget, BalloonsHonourTheNotificationsSetting) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  struct Case {
    const char* name;
    const char* common;  // nullptr: no settings at all
    bool force;
    bool shown;
  };
  const Case cases[] = {
      {"no settings", nullptr, false, true},
      {"setting absent", "", false, true},
      {"on", "notifications=true\n", false, true},
      {"off", "notifications=false\n", false, false},
      {"off but forced", "notifications=false\n", true, true},
      {"not a boolean", "notifications=sometimes\n", false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    if (!c.common) {
      EXPECT_EQ(PVUISystemTrayWidget::balloonAllowed(nullptr, c.force), c.shown) << c.name;
      continue;
    }
    const QString path = folder.filePath(QStringLiteral("settings%1.ini").arg(n++));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("[Common]\n") + c.common);
    file.close();
    pv::PVSettings settings(ov::fs::OVPath(path.toStdString()));
    EXPECT_EQ(PVUISystemTrayWidget::balloonAllowed(&settings, c.force), c.shown) << c.name;
  }
  // Without a runtime, a balloon goes out with the program's name as its title.
  auto tray = makeTray();
  QSignalSpy shown(tray.get(), &PVUISystemTrayWidget::balloonShown);
  tray->showMessage(QString(), QStringLiteral("Added 3 files"));
  ASSERT_EQ(shown.count(), 1);
  EXPECT_EQ(shown.at(0).at(0).toString(), "Parvel Foldwise");
  EXPECT_EQ(shown.at(0).at(1).toString(), "Added 3 files");
}

// With a runtime: the pin is stored in the settings file and in the runtime's own
// settings and restored by the next tray; balloons follow the runtime's "notifications";
// a listed file's folder reaches the share dialog as a path of this system.
TEST(PVUISystemTrayWidget, WithARuntimePinBalloonsAndSharedFolders) {
  PVTestRuntime runtime{"http://127.0.0.1:9", "alice", "alice-password", 1};
  runtime.create();
  const PVUISystemTrayWidget::RuntimeProvider provider = [&runtime] { return runtime.runtime; };
  auto tray = std::make_unique<PVUISystemTrayWidget>(nullptr, provider, false);
  EXPECT_FALSE(tray->viewModel()->widgetPinned());

  tray->onToggleWidgetPinClicked();
  EXPECT_TRUE(PVUISystemTrayWidget::commonFlag(runtime.onDisk(), "widgetPinned", false));
  EXPECT_TRUE(
      PVUISystemTrayWidget::commonFlag(runtime.runtime->getSettings(), "widgetPinned", false))
      << "a later pause or resume writes the runtime's settings: they must hold the pin too";
  tray.reset();
  tray = std::make_unique<PVUISystemTrayWidget>(nullptr, provider, false);
  EXPECT_TRUE(tray->viewModel()->widgetPinned()) << "the pin is restored at construction";
  auto* window = qobject_cast<QWindow*>(tray->widget());
  ASSERT_NE(window, nullptr) << "a pinned widget opens with the tray";
  EXPECT_TRUE(window->isVisible());
  tray->onToggleWidgetPinClicked();
  EXPECT_FALSE(PVUISystemTrayWidget::commonFlag(runtime.onDisk(), "widgetPinned", true));

  QSignalSpy balloons(tray.get(), &PVUISystemTrayWidget::balloonShown);
  struct Balloon {
    const char* name;
    bool notifications;
    bool force;
    int shownAfter;
  };
  const Balloon cases[] = {
      {"on", true, false, 1},
      {"off", false, false, 1},
      {"off but forced", false, true, 2},
  };
  for (const Balloon& c : cases) {
    runtime.runtime->getSettingsWritable().setFlag("Common", "notifications", c.notifications);
    tray->showMessage(QStringLiteral("Title"), QString::fromLatin1(c.name),
                      QSystemTrayIcon::Information, 1000, c.force);
    EXPECT_EQ(balloons.count(), c.shownAfter) << c.name;
  }

  pv::PVFile record;
  record.path = "A\\B\\report.txt";
  tray->onItemChanged(pv::ui::PVDataModelItemPtr(
      new PVDataModelItem(record, true, 1.0, PVDataModelItem::PVSyncStateSynced)));
  QSignalSpy shared(tray.get(), &PVUISystemTrayWidget::shareFolderRequested);
  tray->onFolderShared(1);  // outside the list: nothing
  tray->onFolderShared(0);
  ASSERT_EQ(shared.count(), 1);
  EXPECT_EQ(shared.at(0).at(0).value<pv::PVRecordPath>().text(), "A\\B\\");
  // A file at the top of the sync folder has no folder to share but the sync folder.
  pv::PVFile top;
  top.path = "top.txt";
  tray->onItemChanged(pv::ui::PVDataModelItemPtr(
      new PVDataModelItem(top, true, 1.0, PVDataModelItem::PVSyncStateSynced)));
  tray->onFolderShared(0);
  EXPECT_EQ(shared.count(), 1);
}

}  // namespace

namespace {

// Without a notification area the widget is an ordinary window: a change of the desktop
// keeps it where the user moved it, as long as it is on the screen, and never takes it
// back beside an icon that is not there.
TEST(PVUISystemTrayWidget, AWidgetWithoutATrayStaysWhereTheUserPutIt) {
  auto tray = makeTray();
  tray->showWidgetWithoutTray();
  QWindow* window = nullptr;
  waitUntil([&window]() {
    for (QWindow* shown : QGuiApplication::topLevelWindows()) {
      if (shown->isVisible()) window = shown;
    }
    return window != nullptr;
  });
  ASSERT_NE(window, nullptr);
  const QPoint put(12, 34);
  window->setPosition(put);
  tray->onDesktopResized();
  EXPECT_EQ(window->position(), put);
  window->close();
}

}  // namespace
