// The file managers' item signal as the core's listener drives it: an upload or download
// is one signal when it begins and one when it ends, never one per progress report; the
// items under way are named as such until their end, a failed transfer's end included.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/PVQtNotification.h"
#include "hub/PVUIMainSignals.h"
#include "modules/core/src/common/PVFile.h"
#include "platform/PVItemStateSignal.h"

namespace {

const QString kRoot = QStringLiteral("/home/u/Parvel");

struct Sent {
  QStringList paths;
  QStringList transferring;
  bool operator==(const Sent& other) const {
    return paths == other.paths && transferring == other.transferring;
  }
};

void PrintTo(const Sent& sent, std::ostream* out) {
  *out << "{[" << sent.paths.join(QStringLiteral(", ")).toStdString() << "] under way ["
       << sent.transferring.join(QStringLiteral(", ")).toStdString() << "]}";
}

pv::PVFile record(const std::string& path) {
  pv::PVFile file;
  file.path = path;
  return file;
}

// Lets the gathering timer run out: everything posted by then has been sent.
void settle() {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

class PVItemStateSignalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sent.clear();
    hasRoot = true;
    listener = new PVQtNotification([this]() { return &hub; });
    states = std::make_unique<PVItemStateSignal>(
        [this](const QString& relative) { return hasRoot ? kRoot + "/" + relative : QString(); },
        [this](const QStringList& paths, const QStringList& transferring) {
          sent.push_back({paths, transferring});
        });
    listener->setTransferObserver(states->transferObserver());
  }
  void TearDown() override {
    states.reset();
    listener->release();
  }

  PVUIMainSignals hub;
  PVQtNotification* listener = nullptr;
  std::unique_ptr<PVItemStateSignal> states;
  std::vector<Sent> sent;
  bool hasRoot = true;
};

TEST_F(PVItemStateSignalTest, TransfersAreSignalledWhenTheyBeginAndEnd) {
  const pv::PVFile a = record("Docs\\a.txt");
  const pv::PVFile b = record("b.bin");
  const QString pa = kRoot + "/Docs/a.txt";
  const QString pb = kRoot + "/b.bin";
  using Step = std::function<void(PVQtNotification&)>;
  const auto progress = [&](PVQtNotification& l) {
    for (int i = 1; i < 100; ++i) l.onItemProgress(a, i / 100.0);
  };
  struct Case {
    const char* name;
    // Each group of steps is followed by the gathering time.
    std::vector<std::vector<Step>> groups;
    std::vector<Sent> expected;
  };
  const std::vector<Case> cases = {
      {"an upload with its progress, then its end",
       {{[&](PVQtNotification& l) { l.onItemBegin(a); }, progress},
        {progress},
        {[&](PVQtNotification& l) { l.onItemEnd(a); }}},
       {{{pa}, {pa}}, {{pa}, {}}}},
      {"begun and ended within one gathering: once, done",
       {{[&](PVQtNotification& l) { l.onItemBegin(a); }, progress,
         [&](PVQtNotification& l) { l.onItemEnd(a); }}},
       {{{pa}, {}}}},
      {"a failed download ends with its deletion",
       {{[&](PVQtNotification& l) { l.onItemBegin(b); }},
        {[&](PVQtNotification& l) { l.onItemDeleted(b); }}},
       {{{pb}, {pb}}, {{pb}, {}}}},
      {"a deletion without a transfer is no change",
       {{[&](PVQtNotification& l) { l.onItemDeleted(b); }}},
       {}},
      {"an upload that failed without its end ends when the queues run empty",
       {{[&](PVQtNotification& l) { l.onItemBegin(a); },
         [&](PVQtNotification& l) { l.onItemBegin(b); }},
        {[&](PVQtNotification& l) { l.onItemEnd(b); }},
        {[&](PVQtNotification& l) { l.onProgressFinished(); }},
        {[&](PVQtNotification& l) { l.onProgressFinished(); }}},
       {{{pa, pb}, {pa, pb}}, {{pb}, {}}, {{pa}, {}}}},
      {"a pause ends every transfer",
       {{[&](PVQtNotification& l) { l.onItemBegin(a); }},
        {[&](PVQtNotification& l) { l.onRuntimeSuspended(); }}},
       {{{pa}, {pa}}, {{pa}, {}}}},
      {"the runtime's change of an item under way keeps it under way",
       {{[&](PVQtNotification& l) { l.onItemBegin(a); }},
        {[&](PVQtNotification&) {
          states->add(pa);
          states->add(pb);
        }},
        {[&](PVQtNotification& l) { l.onItemEnd(a); }}},
       {{{pa}, {pa}}, {{pa, pb}, {pa}}, {{pa}, {}}}},
      {"the same item twice under way ends with the second end",
       {{[&](PVQtNotification& l) { l.onItemBegin(a); },
         [&](PVQtNotification& l) { l.onItemBegin(a); }},
        {[&](PVQtNotification& l) { l.onItemEnd(a); }},
        {[&](PVQtNotification& l) { l.onItemEnd(a); }}},
       {{{pa}, {pa}}, {{pa}, {pa}}, {{pa}, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    for (const std::vector<Step>& group : c.groups) {
      for (const Step& step : group) step(*listener);
      settle();
    }
    EXPECT_EQ(sent, c.expected);
  }
}

// What a file manager that starts meanwhile is told.
TEST_F(PVItemStateSignalTest, TheItemsUnderWayAreThoseBegunAndNotEnded) {
  const pv::PVFile a = record("Docs\\a.txt");
  const pv::PVFile b = record("b.bin");
  EXPECT_EQ(states->Transferring(), QStringList());
  listener->onItemBegin(b);
  listener->onItemBegin(a);
  listener->onItemProgress(a, 0.5);
  EXPECT_EQ(states->Transferring(), QStringList({kRoot + "/Docs/a.txt", kRoot + "/b.bin"}));
  listener->onItemEnd(a);
  EXPECT_EQ(states->Transferring(), QStringList({kRoot + "/b.bin"}));
  listener->onProgressFinished();
  EXPECT_EQ(states->Transferring(), QStringList());
}

TEST_F(PVItemStateSignalTest, NothingLeavesWithoutASyncFolderOrAfterTheSignalIsGone) {
  hasRoot = false;
  listener->onItemBegin(record("a.txt"));
  settle();
  EXPECT_TRUE(sent.empty());
  // The core may still report after the program let go of the signal.
  const PVItemStateSignal::TransferObserver observer = states->transferObserver();
  states.reset();
  const pv::PVFile file = record("a.txt");
  observer(&file, true);
  observer(nullptr, false);
  settle();
  EXPECT_TRUE(sent.empty());
}

}  // namespace
