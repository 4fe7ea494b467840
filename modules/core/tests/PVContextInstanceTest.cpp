/*
 * Runs a context with its output and input queues against fake executors that note paths in place
 * of moving files. A typical test calls wire, which gives both queues a visitor, a counter and an
 * error handler, then starts the context and pushes commands; the queue workers hand them to
 * JournalVisitor, which passes the path to the Journal both queues share. Since commands run on
 * other threads, tests poll the journal under its lock. The progress tests leave the queues
 * stopped and move the counters by hand, so their figures are exact.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/commands/PVCommands.h"
#include "modules/core/tests/storage/PVTestSQLite.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVRef.h"
#include "runtime/fs/OVPath.h"
#include "runtime/tests/support/OVTempDir.h"
#include "runtime/tests/support/OVWait.h"

namespace {

using namespace pv::cmd;
using ov::fs::OVPath;

// What both fake executors share: the paths they ran, in order, and one path whose
// command blocks until its token is canceled (content commands only carry a token).
struct Journal {
  // Guards ran alone. blockOn and failOn are plain strings the worker reads on every run, so set
  // them while nothing is running, before pushing the next command.
  std::mutex mutex;
  std::vector<std::string> ran;
  std::string blockOn;
  std::string failOn;
  std::atomic<bool> blocking{false};
  std::atomic<bool> sawCancel{false};

  // A failing path throws before the journal is reached, and so does a blocked one once its token
  // is canceled; ran therefore holds completed commands only. If the cancel does not come in time,
  // sawCancel stays false and the path is recorded like any other.
  void run(const pv::PVFile& file, const PVToken* token) {
    if (file.path == failOn) throw std::runtime_error("visitor failed");
    if (token && file.path == blockOn) {
      blocking = true;
      ov::test::waitUntil([&] { return (*token)->isCancellationRequested(); });
      // Stored before the next call, which throws on a canceled token and would leave the flag
      // unset.
      sawCancel = (*token)->isCancellationRequested();
      (*token)->throwIfCancellationRequested();
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      ran.push_back(file.path);
    }
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return ran.size();
  }
  bool ranPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& p : ran)
      if (p == path) return true;
    return false;
  }
};

// Runs every command it is given through the journal. It serves either queue: the
// output queue sees it as the server executor, the input queue as the local one.
class JournalVisitor : public PVICommandVisitor, public PVILocalCommandVisitor, public ov::OVRef {
 public:
  explicit JournalVisitor(Journal& journal) : _journal(journal) {}
  // Commands without a token pass nullptr, so blockOn has no effect on them; naming such a path
  // would not hold the worker.
  void process(const PVCMoveFile& c) override { _journal.run(c.file, nullptr); }
  void process(const PVCMovePath& c) override { _journal.run(c.file, nullptr); }
  void process(const PVCDeletePath& c) override { _journal.run(c.file, nullptr); }
  void process(const PVCDeleteFile& c) override { _journal.run(c.file, nullptr); }
  void process(const PVCUpdateFile& c, PVToken t) override { _journal.run(c.file, &t); }
  void process(const PVCCreateFile& c, PVToken t) override { _journal.run(c.file, &t); }
  void process(const PVCDeleteDir& c) override { _journal.run(c.file, nullptr); }
  void process(const PVCUpdateDir& c) override { _journal.run(c.file, nullptr); }
  void process(const PVCCreateDir& c) override { _journal.run(c.file, nullptr); }

 private:
  Journal& _journal;
};

pv::PVFile record(const std::string& path) {
  pv::PVFile file;
  file.path = path;
  return file;
}

ov::OVAutoPtr<PVICommand> serverCommand(const std::string& path) {
  return ov::OVAutoPtr<PVICommand>(new PVCCreateDir(record(path)));
}
// A file command gets a token when it is processed, which makes this the helper to use for a path
// in blockOn.
ov::OVAutoPtr<PVICommand> serverTransfer(const std::string& path) {
  return ov::OVAutoPtr<PVICommand>(new PVCCreateFile(record(path), nullptr));
}
ov::OVAutoPtr<PVILocalCommand> localCommand(const std::string& path) {
  return ov::OVAutoPtr<PVILocalCommand>(new PVCUpdateDir(record(path)));
}

class PVContextInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pvtest::useSQLite();
    context = new pv::PVContextInstance(OVPath((folder.native() + "/").c_str()));
  }

  // Registers the fake executors and counters the way the modules and the runtime do.
  void wire() {
    auto& out = context->outputQueue();
    auto& in = context->inputQueue();
    ov::OVAutoPtr<JournalVisitor> server(new JournalVisitor(journal));
    ov::OVAutoPtr<JournalVisitor> local(new JournalVisitor(journal));
    // The local pointers end with wire, so each queue must hold a share of its own in the visitor.
    out.addVisitor("", pv::PVOutputQueue::shareCounted(server.get()));
    in.addVisitor("", pv::PVInputQueue::shareCounted(local.get()));
    out.stateListener = new pv::PVOutputQueueCounter();
    in.stateListener = new pv::PVInputQueueCounter();
    // May be called from a worker thread, hence the lock around errors here and in the test that
    // reads them.
    context->threadException().setHandler([this](std::exception_ptr error) {
      std::lock_guard<std::mutex> lock(errorsMutex);
      errors.push_back(error);
    });
  }
  bool waitRan(const std::string& path) {
    return ov::test::waitUntil([&] { return journal.ranPath(path); });
  }

  ov::test::TempDir folder;
  // Declared before context and so destroyed after it: workers can still write to the journal
  // until the context's destructor has joined them.
  Journal journal;
  ov::OVAutoPtr<pv::PVContextInstance> context;
  std::mutex errorsMutex;
  std::vector<std::exception_ptr> errors;
};

TEST_F(PVContextInstanceTest, FreshContextHoldsTheSystemPatternsInOrder) {
  auto blacklist = context->getBlacklist();
  std::vector<std::string> patterns;
  for (const auto& p : blacklist->prefixPatterns) patterns.push_back(p.toString());
  EXPECT_EQ(patterns, (std::vector<std::string>{".parvel.cache\\", "desktop.ini", "Icon\r",
                                                ".parvel", ".DS_Store", ".directory"}));
  // desktop.ini is expected to match by name in a nested folder, while the pattern ending in a
  // separator holds from the root: .parvel.cache\tmp.bin is ignored, sub\.parvel.cache\tmp.bin is
  // not.
  EXPECT_TRUE(blacklist->isIgnored(OVPath("deep\\folder\\desktop.ini"), ""));
  EXPECT_TRUE(blacklist->isIgnored(OVPath(".directory"), "")) << "the folder icon file";
  EXPECT_TRUE(blacklist->isIgnored(OVPath(".parvel.cache\\tmp.bin"), ""));
  EXPECT_FALSE(blacklist->isIgnored(OVPath("sub\\.parvel.cache\\tmp.bin"), ""));
  EXPECT_EQ(context->getBlacklist().get(), blacklist.get());  // one shared list
  EXPECT_TRUE(context->notification().isNull());
  EXPECT_EQ(context->getWritablePath().toString(),
            OVPath((folder.native() + "/").c_str()).toString());
}

TEST_F(PVContextInstanceTest, RunsPausesForceStopsRestartsAndIsDestroyedCleanly) {
  wire();
  context->start();
  context->outputQueue().push(serverCommand("up\\one\\"));
  context->inputQueue().push(localCommand("down\\one\\"));
  ASSERT_TRUE(waitRan("up\\one\\"));
  ASSERT_TRUE(waitRan("down\\one\\"));

  context->pauseQueueProcessing();
  context->inputQueue().push(localCommand("down\\held\\"));
  EXPECT_FALSE(ov::test::waitUntil([&] { return journal.ranPath("down\\held\\"); },
                                   std::chrono::milliseconds(200)));
  context->resumeQueueProcessing();
  ASSERT_TRUE(waitRan("down\\held\\"));

  // A visitor failure is that command's alone: the queue goes on and the context's
  // handler, which hears of fatal failures only, is not called.
  journal.failOn = "up\\bad\\";
  context->outputQueue().push(serverCommand("up\\bad\\"));
  context->outputQueue().push(serverCommand("up\\after-bad\\"));
  ASSERT_TRUE(waitRan("up\\after-bad\\"));
  {
    std::lock_guard<std::mutex> lock(errorsMutex);
    EXPECT_TRUE(errors.empty());
  }

  // Forced stop while a transfer blocks: it sees the cancellation and the join returns.
  journal.blockOn = "up\\big.bin";
  context->outputQueue().push(serverTransfer("up\\big.bin"));
  context->outputQueue().push(serverCommand("up\\dropped\\"));
  // The stop has to hit a transfer already inside run; earlier, the command could be cleared from
  // the queue and no token would be seen canceled.
  ASSERT_TRUE(ov::test::waitUntil([&] { return journal.blocking.load(); }));
  context->forceStopAndClear();
  EXPECT_TRUE(journal.sawCancel.load());
  EXPECT_EQ(context->outputQueue().size(), 0u);
  EXPECT_FALSE(context->outputQueue().isRunning());
  EXPECT_FALSE(context->inputQueue().isRunning());

  // Started again, both queues take and run new commands.
  journal.blockOn.clear();
  context->start();
  context->outputQueue().push(serverCommand("up\\two\\"));
  context->inputQueue().push(localCommand("down\\two\\"));
  ASSERT_TRUE(waitRan("up\\two\\"));
  ASSERT_TRUE(waitRan("down\\two\\"));
  // Checked after the restarted queue has run a newer command, so a leftover from before the stop
  // would have had its chance.
  EXPECT_FALSE(journal.ranPath("up\\dropped\\"));

  context = nullptr;  // the destructor stops and joins both workers
}

TEST_F(PVContextInstanceTest, WaitRunsWhatIsQueuedThenStops) {
  wire();
  context->outputQueue().push(serverCommand("a\\"));
  context->outputQueue().push(serverCommand("b\\"));
  context->start();
  // wait lets the queue drain, unlike forceStopAndClear, so the journal can be checked directly
  // without polling.
  context->wait();
  EXPECT_TRUE(journal.ranPath("a\\"));
  EXPECT_TRUE(journal.ranPath("b\\"));
  EXPECT_FALSE(context->outputQueue().isRunning());
}

TEST_F(PVContextInstanceTest, ProgressAndRemainingTime) {
  // The context is never started: pushed commands stay in the queues, so the queue sizes remain 2
  // and 3 although the output counter is told that one command has finished.
  wire();
  auto& out = context->outputQueue();
  auto& in = context->inputQueue();
  // Both counters at zero.
  EXPECT_EQ(context->getQueueProcessingProgress(), 1.0);
  EXPECT_EQ(context->getQueueProcessingRemainTime(0, 0), 0);

  // Only the output queue has a batch (two commands of 0.5 KiB, one done): its share.
  auto first = serverCommand("a\\");
  out.push(first);
  out.push(serverCommand("b\\"));
  out.stateListener->commandStarted(first);
  out.stateListener->commandFinished(first);
  EXPECT_DOUBLE_EQ(context->getQueueProcessingProgress(), 0.5);

  // Both have one: the mean of the two shares.
  for (const char* p : {"x\\", "y\\", "z\\"}) in.push(localCommand(p));
  EXPECT_DOUBLE_EQ(context->getQueueProcessingProgress(), (0.5 + 0.0) / 2);

  // Output: 0.5 KiB left, 2 commands queued (nothing runs); input: 1.5 KiB, 3 commands.
  struct Row {
    const char* name;
    double up;
    double down;
    int64_t expected;
  };
  // The result is the larger of the two queues' figures. Upload 0.125 gives 4 + 2 = 6 against the
  // input's bare count of 3; download 1.0 gives 1 + 3 = 4 against the output's count of 2. In the
  // last row 0.5 / 1e-300 is far beyond int64_t, so the value has to be capped before it is
  // converted.
  const Row rows[] = {
      {"no speed: the longer queue", 0, 0, 3},
      {"upload speed", 0.125, 0, 6},  // 0.5 / 0.125 + 2
      {"download speed", 0, 1.0, 4},  // 1.5 / 1 truncated + 3
      {"negative speeds count as none", -1, -1, 3},
      {"speeds that are no number count as none", std::nan(""), std::nan(""), 3},
      {"a speed close to none: the longest count", 1e-300, 0, std::numeric_limits<int64_t>::max()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(context->getQueueProcessingRemainTime(row.up, row.down), row.expected);
  }

  // A reset starts both batches from what remains: nothing of them is done yet.
  context->resetQueueProcessingProgress();
  EXPECT_EQ(context->getQueueProcessingProgress(), 0.0);
}

TEST_F(PVContextInstanceTest, ProgressStaysAShareWhileTheCounterChanges) {
  wire();
  auto& out = context->outputQueue();
  // One command stays queued, so the batch never runs empty.
  auto waiting = serverCommand("waiting\\");
  out.stateListener->commandQueued(waiting);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 20000; ++i) {
      auto command = serverCommand("c\\");
      out.stateListener->commandQueued(command);
      out.stateListener->commandStarted(command);
      out.stateListener->commandFinished(command);
    }
    done = true;
  });
  int outside = 0;
  double worst = 0.0;
  int reads = 0;
  while (!done || reads == 0) {
    const double progress = context->getQueueProcessingProgress();
    // Written as a negation so that a NaN, for which both comparisons are false, counts as outside
    // too.
    if (!(progress >= 0.0 && progress <= 1.0)) {
      ++outside;
      worst = progress;
    }
    if (++reads % 64 == 0) context->resetQueueProcessingProgress();
  }
  worker.join();
  EXPECT_EQ(outside, 0) << "e.g. " << worst << " of " << reads << " reads";
}

TEST_F(PVContextInstanceTest, DestroyReportsOtherHoldersAndStillReleases) {
  ov::OVAutoPtr<pv::PVOutputQueue> held(&context->outputQueue());
  // A pointer made from a raw address adds no reference, so held gets its own here. That makes
  // two; destroy gives up the context's and leaves the 1 expected below.
  held->retain();
  context->destroy();
  EXPECT_EQ(held->getReferenceCount(), 1u);
  EXPECT_THROW(context->outputQueue(), ov::OVNullPointerException);
  EXPECT_NO_THROW(context->forceStopAndClear());
}

TEST_F(PVContextInstanceTest, CacheFileNamesAreUpperCaseSha256) {
  EXPECT_EQ(pv::PVContextInstance::sha256Hex(""),
            "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
  EXPECT_EQ(pv::PVContextInstance::sha256Hex("abc"),
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  context->setCacheDir(OVPath((folder.native() + "/cache").c_str()));
  OVPath file = context->getCacheDir("abc");
  // The key is hashed into a name of 64 hexadecimal digits, so a key with separators in it still
  // gives a single file name.
  EXPECT_EQ(file.getFileName(), pv::PVContextInstance::sha256Hex("abc"));
  EXPECT_EQ(file.dirPath().toString(), OVPath((folder.native() + "/cache/").c_str()).toString());
}

}  // namespace
