#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "modules/core/src/diff/PVQueueCounter.h"
#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVRef.h"

namespace {

class Command : public ov::OVRef {
 public:
  Command(std::string type, uint64_t size) : _type(std::move(type)), _size(size) {}
  std::string getType() const { return _type; }
  uint64_t getSize() const { return _size; }
  void setSize(uint64_t size) { _size = size; }

 private:
  std::string _type;
  uint64_t _size;
};

struct Dispatcher {
  using CommandPtr = ov::OVAutoPtr<Command>;
};
using Counter = pv::PVQueueCounter<Dispatcher>;
using CommandPtr = Dispatcher::CommandPtr;

constexpr int64_t kSecond = 10000000;

class PVQueueCounterTest : public ::testing::Test {
 protected:
  int64_t now = 0;
  ov::OVAutoPtr<Counter> counter{new Counter([this] { return now; })};
};

CommandPtr transfer(uint64_t size) { return CommandPtr(new Command("ud", size)); }
CommandPtr plain() { return CommandPtr(new Command("", 512)); }

TEST_F(PVQueueCounterTest, FreshCounterIsAllZero) {
  EXPECT_EQ(counter->totalKiB(), 0.0);
  EXPECT_EQ(counter->remainingKiB(), 0.0);
  EXPECT_EQ(counter->processedKiB(), 0.0);
  EXPECT_EQ(counter->pendingTransfers(), 0);
  EXPECT_EQ(counter->remainingSeconds(), 0);
}

TEST_F(PVQueueCounterTest, PlainCommandsWeighHalfAKiBAndAreNoTransfers) {
  counter->commandQueued(plain());
  counter->commandQueued(plain());
  EXPECT_EQ(counter->remainingKiB(), 1.0);
  EXPECT_EQ(counter->totalKiB(), 1.0);
  EXPECT_EQ(counter->pendingTransfers(), 0);
}

TEST_F(PVQueueCounterTest, TransferLifeMovesTheFigures) {
  CommandPtr c = transfer(10240);
  counter->commandQueued(c);
  EXPECT_EQ(counter->pendingTransfers(), 1);
  counter->commandStarted(c);
  now += kSecond;
  counter->commandProgress(c, 0.5);
  EXPECT_EQ(counter->remainingKiB(), 5.0);
  EXPECT_EQ(counter->processedKiB(), 5.0);
  // The rate is 5 KiB/s; the remaining bytes still count the whole executing command.
  EXPECT_EQ(counter->remainingSeconds(), 2);

  counter->commandFinished(c);
  EXPECT_EQ(counter->remainingKiB(), 0.0);
  EXPECT_EQ(counter->processedKiB(), 10.0);
  EXPECT_EQ(counter->pendingTransfers(), 0);
  counter->resetTotal();
  EXPECT_EQ(counter->totalKiB(), 0.0);
}

TEST_F(PVQueueCounterTest, FailedMovesTheWindowLikeFinished) {
  CommandPtr a = transfer(4096);
  counter->commandQueued(a);
  counter->commandStarted(a);
  counter->commandProgress(a, 0.5);
  counter->commandFailed(a);
  // The new current sample is empty: nothing of a running command is subtracted.
  counter->commandQueued(transfer(2048));
  EXPECT_EQ(counter->remainingKiB(), 2.0);
  EXPECT_EQ(counter->pendingTransfers(), 1);
}

// A transfer of 10 KiB, alone in the queue, reports a fraction from outside 0..1.
TEST_F(PVQueueCounterTest, ProgressOutsideZeroToOneCountsAsItsNearestEnd) {
  struct Row {
    const char* name;
    double fraction;
    double remainingKiB;
  };
  const Row rows[] = {
      {"negative", -0.5, 10.0},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), 10.0},
      {"minus infinity", -std::numeric_limits<double>::infinity(), 10.0},
      {"above one", 1.5, 0.0},
      {"infinity", std::numeric_limits<double>::infinity(), 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ov::OVAutoPtr<Counter> fresh(new Counter([this] { return now; }));
    CommandPtr c = transfer(10240);
    fresh->commandQueued(c);
    fresh->commandStarted(c);
    now += kSecond;
    fresh->commandProgress(c, row.fraction);
    EXPECT_EQ(fresh->remainingKiB(), row.remainingKiB);
    EXPECT_EQ(fresh->processedKiB(), 10.0 - row.remainingKiB);
    // Nothing moved gives no rate; all of it moved leaves 10 KiB a second.
    EXPECT_EQ(fresh->remainingSeconds(), row.remainingKiB > 0 ? 0 : 1);
  }
}

// Sizes reported by a server can be absurd: the figures saturate instead of wrapping
// round, and the remaining time stays a positive count.
TEST_F(PVQueueCounterTest, HugeSizesSaturateTheFigures) {
  const uint64_t kMax = std::numeric_limits<uint64_t>::max();
  CommandPtr slow = transfer(1);
  counter->commandQueued(slow);
  counter->commandStarted(slow);
  now += kSecond;
  counter->commandFinished(slow);  // one byte a second

  counter->commandQueued(transfer(kMax - 10));
  counter->commandQueued(transfer(100));
  EXPECT_EQ(counter->pendingTransfers(), 2);
  EXPECT_EQ(counter->remainingKiB(), static_cast<double>(kMax) / 1024.0);
  EXPECT_EQ(counter->totalKiB(), static_cast<double>(kMax) / 1024.0);
  EXPECT_EQ(counter->processedKiB(), 0.0);
  EXPECT_EQ(counter->remainingSeconds(), std::numeric_limits<int64_t>::max());
}

// A reader that a command queued on another thread overtakes between its reads.
class InterruptedReadCounter : public Counter {
 public:
  explicit InterruptedReadCounter(Clock clock) : Counter(std::move(clock)) {}
  double totalKiB() override {
    const double total = Counter::totalKiB();
    if (!_interrupted) {
      _interrupted = true;
      commandQueued(transfer(8192));
    }
    return total;
  }

 private:
  bool _interrupted = false;
};

TEST_F(PVQueueCounterTest, ProcessedKiBIsOneMomentsFigure) {
  ov::OVAutoPtr<InterruptedReadCounter> reader(new InterruptedReadCounter([this] { return now; }));
  const double processed = reader->processedKiB();
  EXPECT_GE(processed, 0.0);
  EXPECT_LE(processed, reader->totalKiB());
}

// Each row: finished commands of `bytes` that took `ticks` each, the bytes still
// queued, and the seconds expected.
TEST_F(PVQueueCounterTest, RemainingSecondsFromTheSampleWindow) {
  struct Row {
    const char* name;
    int finished;
    uint64_t bytes;
    int64_t ticks;
    uint64_t remaining;
    int64_t expected;
  };
  const Row rows[] = {
      {"four of 2 KiB at 1 s", 4, 2048, kSecond, 20480, 10},
      {"one of 2 KiB at 1 s", 1, 2048, kSecond, 20480, 10},
      {"window keeps the last four", 9, 2048, kSecond, 20480, 10},
      {"truncated toward zero", 3, 3000, kSecond, 10000, 3},
      {"fast commands", 4, 1 << 20, kSecond / 10, 10 << 20, 1},
      {"nothing remaining", 2, 1000, kSecond, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ov::OVAutoPtr<Counter> fresh(new Counter([this] { return now; }));
    for (int i = 0; i < row.finished; ++i) {
      CommandPtr c(new Command("", row.bytes));
      fresh->commandQueued(c);
      fresh->commandStarted(c);
      now += row.ticks;
      fresh->commandFinished(c);
    }
    if (row.remaining) fresh->commandQueued(CommandPtr(new Command("ud", row.remaining)));
    EXPECT_EQ(fresh->remainingSeconds(), row.expected);
  }
}

TEST_F(PVQueueCounterTest, ACommandCountedOutTwiceDoesNotWrapTheFigures) {
  CommandPtr c = transfer(1024);
  counter->commandQueued(c);
  counter->commandStarted(c);
  counter->commandFinished(c);  // canceled: reported finished, runs again
  counter->commandStarted(c);
  counter->commandFinished(c);
  EXPECT_EQ(counter->remainingKiB(), 0.0);
  EXPECT_EQ(counter->pendingTransfers(), 0);
  EXPECT_GE(counter->processedKiB(), 0.0);
}

TEST_F(PVQueueCounterTest, ASizeChangedWhileRunningIsCountedOutAsQueued) {
  struct Row {
    const char* name;
    uint64_t queued;
    uint64_t whileRunning;
  } rows[] = {
      {"grows", 1000, 1500},
      {"shrinks", 3000, 1000},
      {"empties", 2048, 0},
  };
  for (const Row& row : rows) {
    ov::OVAutoPtr<Counter> fresh(new Counter([this] { return now; }));
    CommandPtr changing(new Command("ud", row.queued));
    CommandPtr other = transfer(1024);
    fresh->commandQueued(changing);
    fresh->commandQueued(other);
    fresh->commandStarted(changing);
    changing->setSize(row.whileRunning);
    fresh->commandFinished(changing);
    EXPECT_EQ(fresh->remainingKiB(), 1.0) << row.name;  // the other command alone
    EXPECT_EQ(fresh->pendingTransfers(), 1) << row.name;
    fresh->commandStarted(other);
    fresh->commandFinished(other);
    EXPECT_EQ(fresh->remainingKiB(), 0.0) << row.name;
    EXPECT_EQ(fresh->processedKiB(), fresh->totalKiB()) << row.name;
  }
}

TEST_F(PVQueueCounterTest, DroppedCommandsAreCountedOutOnce) {
  CommandPtr running = transfer(2048);
  CommandPtr waiting = transfer(4096);
  CommandPtr kept = plain();
  for (const CommandPtr& c : {running, waiting, kept}) counter->commandQueued(c);
  counter->commandStarted(running);
  // A clear drops the executing command and the one waiting behind it.
  counter->commandDropped(running);
  counter->commandDropped(waiting);
  counter->commandDropped(waiting);  // told twice: counted out once
  EXPECT_EQ(counter->remainingKiB(), 0.5);
  EXPECT_EQ(counter->pendingTransfers(), 0);
  // The dropped command still reports its end; it moves the window only.
  counter->commandFinished(running);
  EXPECT_EQ(counter->remainingKiB(), 0.5);
  counter->commandStarted(kept);
  counter->commandFinished(kept);
  EXPECT_EQ(counter->remainingKiB(), 0.0);
  EXPECT_EQ(counter->processedKiB(), counter->totalKiB());

  // The same command queued twice is counted twice and counted out twice.
  counter->commandQueued(waiting);
  counter->commandQueued(waiting);
  EXPECT_EQ(counter->pendingTransfers(), 2);
  counter->commandDropped(waiting);
  EXPECT_EQ(counter->pendingTransfers(), 1);
  EXPECT_EQ(counter->remainingKiB(), 4.0);
  counter->commandFinished(waiting);
  EXPECT_EQ(counter->pendingTransfers(), 0);
  EXPECT_EQ(counter->remainingKiB(), 0.0);
}

}  // namespace

// A command that moves nothing for a good while makes the queue stalled: the other side
// answers nothing and a time left would be made up. A slow transfer, which reports in
// big steps, is judged by its own pace; any running command that moves keeps the queue
// going; nothing running is no stall.
TEST(PVQueueCounterStallTest, AQueueIsStalledWhileNothingThatRunsMoves) {
  constexpr int64_t kStall = Counter::kStalledAfter;
  struct Row {
    const char* name;
    // Steps on a fresh counter with one transfer (and a plain command where said).
    std::function<void(Counter&, int64_t& now, const CommandPtr& t, const CommandPtr& p)> steps;
    bool stalled;
  };
  const Row rows[] = {
      {"nothing runs",
       [](Counter&, int64_t& now, const CommandPtr&, const CommandPtr&) { now += 10 * kStall; },
       false},
      {"started, nothing moved yet",
       [](Counter& c, int64_t& now, const CommandPtr& t, const CommandPtr&) {
         c.commandStarted(t);
         now += kStall - 1;
       },
       false},
      {"started, nothing moved for the whole while",
       [](Counter& c, int64_t& now, const CommandPtr& t, const CommandPtr&) {
         c.commandStarted(t);
         now += kStall;
       },
       true},
      {"moved fast, then nothing",
       [](Counter& c, int64_t& now, const CommandPtr& t, const CommandPtr&) {
         c.commandStarted(t);
         for (int i = 1; i <= 39; ++i) {
           now += kSecond / 10;
           c.commandProgress(t, i / 100.0);
         }
         now += kStall;
       },
       true},
      {"moved, then the same share told again",
       [](Counter& c, int64_t& now, const CommandPtr& t, const CommandPtr&) {
         c.commandStarted(t);
         now += kSecond;
         c.commandProgress(t, 0.39);
         for (int i = 0; i < 20; ++i) {
           now += kSecond;
           c.commandProgress(t, 0.39);
         }
       },
       true},
      {"slow steps, waiting for the next one",
       [](Counter& c, int64_t& now, const CommandPtr& t, const CommandPtr&) {
         c.commandStarted(t);
         for (int i = 1; i <= 3; ++i) {
           now += 2 * kStall;  // one block every two stall periods
           c.commandProgress(t, i / 10.0);
         }
         now += 3 * kStall;
       },
       false},
      {"slow steps, then far longer than their pace",
       [](Counter& c, int64_t& now, const CommandPtr& t, const CommandPtr&) {
         c.commandStarted(t);
         for (int i = 1; i <= 3; ++i) {
           now += 2 * kStall;
           c.commandProgress(t, i / 10.0);
         }
         now += 6 * kStall;
       },
       true},
      {"a stalled transfer beside a command that just started",
       [](Counter& c, int64_t& now, const CommandPtr& t, const CommandPtr& p) {
         c.commandStarted(t);
         now += 2 * kStall;
         c.commandStarted(p);
       },
       false},
      {"the stalled transfer ended",
       [](Counter& c, int64_t& now, const CommandPtr& t, const CommandPtr&) {
         c.commandStarted(t);
         now += 2 * kStall;
         c.commandFailed(t);
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int64_t now = 0;
    ov::OVAutoPtr<Counter> counter(new Counter([&now] { return now; }));
    const CommandPtr t = transfer(10 * 1024 * 1024);
    const CommandPtr p = plain();
    counter->commandQueued(t);
    counter->commandQueued(p);
    row.steps(*counter, now, t, p);
    EXPECT_EQ(counter->stalled(), row.stalled);
  }
}
