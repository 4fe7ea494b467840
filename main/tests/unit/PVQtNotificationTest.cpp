// The core listener: batch balloons, the enabled flag, the items it builds, and a quit
// while the tray takes an item.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/PVQtNotification.h"
#include "hub/PVUIMainSignals.h"
#include "modules/core/src/common/PVFile.h"

namespace {

struct Recorder {
  std::vector<std::string> balloons;
  std::vector<qint64> remaining;
  int runtimeStarted = 0;
  int exits = 0;
  std::vector<pv::ui::PVDataModelItemPtr> items;
};

class PVQtNotificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener = new PVQtNotification([this]() { return &hub; });
    QObject::connect(
        &hub, &PVUIMainSignals::showTrayBaloon, &hub,
        [this](std::string, std::string message, bool) { seen.balloons.push_back(message); });
    QObject::connect(&hub, &PVUIMainSignals::totalProgressChanged, &hub,
                     [this](double, qint64 r) { seen.remaining.push_back(r); });
    QObject::connect(&hub, &PVUIMainSignals::runtimeStarted, &hub,
                     [this]() { ++seen.runtimeStarted; });
    QObject::connect(&hub, &PVUIMainSignals::exit, &hub, [this](int) { ++seen.exits; });
    QObject::connect(&hub, &PVUIMainSignals::progressItemChanged, &hub,
                     [this](pv::ui::PVDataModelItemPtr item) { seen.items.push_back(item); });
    QObject::connect(&hub, &PVUIMainSignals::endItemChanged, &hub,
                     [this](pv::ui::PVDataModelItemPtr item) { seen.items.push_back(item); });
  }
  void TearDown() override { listener->release(); }

  static pv::PVQueueProgress queue(int count, int64_t seconds = 0) {
    pv::PVQueueProgress p;
    p.count = count;
    p.remainingSeconds = seconds;
    return p;
  }

  PVUIMainSignals hub;
  PVQtNotification* listener = nullptr;
  Recorder seen;
};

TEST_F(PVQtNotificationTest, ABatchGivesOneBalloonWithItsLargestCount) {
  struct Case {
    const char* name;
    bool connected;
    std::vector<int> downloads;
    std::vector<int> uploads;
    std::vector<std::string> balloons;
    bool onDemand = false;
  };
  const Case cases[] = {
      {"downloads 3 5 2 0", true, {3, 5, 2, 0}, {0, 0, 0, 0}, {"Downloaded 5 files"}},
      {"uploads 1 4 0", true, {0, 0, 0}, {1, 4, 0}, {"Uploaded 4 files"}},
      {"both end together", true, {2, 0}, {7, 0}, {"Downloaded 2 files", "Uploaded 7 files"}},
      {"offline counts nothing", false, {3, 5, 0}, {0, 0, 0}, {}},
      {"batch still running", true, {3, 5}, {0, 0}, {}},
      // On demand the server's files arrive as placeholders: nothing was downloaded.
      {"placeholders 4 0", true, {4, 0}, {0, 0}, {"Added 4 files"}, true},
      {"placeholders beside uploads",
       true,
       {1, 0},
       {2, 0},
       {"Added 1 files", "Uploaded 2 files"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listener->release();
    listener = new PVQtNotification([this]() { return &hub; });
    listener->setOnDemand(c.onDemand);
    seen = Recorder();
    listener->onInternetConnectionChanged(c.connected);
    for (size_t i = 0; i < c.downloads.size(); ++i) {
      listener->onProgressChanged(0.5, queue(c.uploads[i]), queue(c.downloads[i]));
    }
    EXPECT_EQ(seen.balloons, c.balloons);
    EXPECT_EQ(seen.remaining.size(), c.downloads.size()) << "every report moves the tray";
    if (c.connected && c.downloads.back() == 0) {
      EXPECT_EQ(listener->fileCount(1), 0);
    }
  }
}

TEST_F(PVQtNotificationTest, CopiesAddUpAndShowAtTheNextReport) {
  listener->addFileCount(0, 2);
  listener->addFileCount(0, 3);
  EXPECT_TRUE(seen.balloons.empty());
  listener->onProgressChanged(0.0, queue(0, 4), queue(0, 9));
  EXPECT_EQ(seen.balloons, std::vector<std::string>{"Added 5 files"});
  EXPECT_EQ(seen.remaining, std::vector<qint64>{9}) << "the larger remaining time";
  EXPECT_EQ(listener->fileCount(0), 0);
}

TEST_F(PVQtNotificationTest, AfterQuitOnlyNoticesPass) {
  listener->onRuntimeStarted();
  listener->quitApplication();
  EXPECT_EQ(seen.exits, 1);
  listener->onRuntimeStarted();
  listener->onProgressChanged(1.0, queue(0), queue(0));
  listener->restartApplication();
  EXPECT_EQ(seen.runtimeStarted, 1);
  EXPECT_TRUE(seen.remaining.empty());
  EXPECT_EQ(seen.exits, 2) << "the restart request still ends the loop";
  listener->notify(2, "disk full");
  EXPECT_EQ(seen.balloons, std::vector<std::string>{"disk full"});
}

TEST_F(PVQtNotificationTest, ItemsCarryTheirProgressAndState) {
  pv::PVFile file;
  file.path = "Docs\\a.txt";
  listener->onItemProgress(file, 0.25);
  const QDateTime before = QDateTime::currentDateTimeUtc();
  listener->onItemEnd(file);
  ASSERT_EQ(seen.items.size(), 2u);
  EXPECT_FLOAT_EQ(seen.items[0]->syncPercent(), 0.25f);
  EXPECT_EQ(seen.items[0]->syncState(), PVDataModelItem::PVSyncStateSyncing);
  EXPECT_FLOAT_EQ(seen.items[1]->syncPercent(), 1.0f);
  EXPECT_EQ(seen.items[1]->syncState(), PVDataModelItem::PVSyncStateSynced);
  EXPECT_GE(seen.items[1]->lastSynced(), before.addSecs(-1));
  EXPECT_EQ(seen.items[1]->lastSynced().timeSpec(), Qt::UTC);
}

// The tray takes items through a blocking queued connection. A quit on the GUI thread
// (which takes the listener's lock) while a core thread hands an item over must not
// leave the two threads waiting for each other.
TEST_F(PVQtNotificationTest, QuitWhileTheTrayTakesAnItemDoesNotDeadlock) {
  std::atomic<int> taken{0};
  std::atomic<bool> entered{false};
  // Runs on the core thread right before the blocking hand-over below.
  QObject::connect(
      &hub, &PVUIMainSignals::itemChanged, &hub,
      [&entered](pv::ui::PVDataModelItemPtr) { entered = true; }, Qt::DirectConnection);
  QObject::connect(
      &hub, &PVUIMainSignals::itemChanged, &hub, [&taken](pv::ui::PVDataModelItemPtr) { ++taken; },
      Qt::BlockingQueuedConnection);
  std::atomic<bool> done{false};
  std::thread core([this, &done]() {
    pv::PVFile file;
    file.path = "a.txt";
    listener->onItemChanged(file);
    done = true;
  });
  // Wait until the core thread is inside the emission (about to block on this thread).
  QElapsedTimer clock;
  clock.start();
  while (!entered && clock.elapsed() < 60000) QThread::msleep(5);
  ASSERT_TRUE(entered);
  listener->disable();  // would wait forever if the emission held the lock
  while (!done && clock.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  core.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(taken.load(), 1);
  EXPECT_FALSE(listener->isEnabled());
}

TEST_F(PVQtNotificationTest, SharedFolderQuestionWaitsForTheAnswerFromACoreThread) {
  std::vector<std::string> asked;
  listener->setQuestions(
      [&asked](const std::string& title, const std::string& message, const std::string& yes,
               const std::string& no) {
        EXPECT_TRUE(QThread::currentThread() == QCoreApplication::instance()->thread());
        asked = {title, message, yes, no};
        return true;
      },
      nullptr);
  std::atomic<int> answer{-1};
  std::thread core([this, &answer]() {
    answer = listener->askSyncSharedDirectory(ov::fs::OVPath("C:\\Sync\\Team\\"), "bob") ? 1 : 0;
  });
  QElapsedTimer clock;
  clock.start();
  while (answer < 0 && clock.elapsed() < 60000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  core.join();
  EXPECT_EQ(answer.load(), 1) << "the user's answer, not false while the question was shown";
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0], "New Shared Directory");
  EXPECT_NE(asked[1].find("has been shared with you by bob"), std::string::npos);
  EXPECT_EQ(asked[2], "Yes");
  EXPECT_EQ(asked[3], "No");
}

}  // namespace
