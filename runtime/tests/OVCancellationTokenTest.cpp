/*
 * Checks that a cancellation source and the tokens it hands out share one canceled state, which
 * cancel() sets and a token reports either by query or by throwing. Tokens are taken from the
 * source before it is canceled, so a true answer shows a live link and not a flag copied at
 * creation. Assigning a fresh source over an old one clears the state that earlier tokens read,
 * while copy-constructing a source gives the copy a state of its own. The last two tests hold
 * these rules across threads, where futures, joins and a promise fix the order of steps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/tests/support/OVLogCapture.h"
#include "runtime/tests/support/OVWait.h"
#include "runtime/threads/OVCancellationToken.h"
#include "runtime/threads/OVCancellationTokenSource.h"

namespace {

using ov::OVCancellationToken;
using ov::OVCancellationTokenSource;
using TokenPtr = ov::OVSharedPtr<OVCancellationToken>;
using ov::test::LogCapture;

TEST(OVCancellationTokenTest, NewSourceAndItsTokensAreCancellableButNotCanceled) {
  OVCancellationTokenSource source;
  TokenPtr token = source.token();
  EXPECT_TRUE(source.canBeCanceled());
  EXPECT_FALSE(source.isCancellationRequested());
  EXPECT_TRUE(token->canBeCanceled());
  EXPECT_FALSE(token->isCancellationRequested());
  EXPECT_NO_THROW(token->throwIfCancellationRequested());
  // A count of 1 means the caller's pointer is the sole owner: the source keeps no counted
  // reference to a token it returned.
  EXPECT_EQ(token.referenceCount(), 1);
}

TEST(OVCancellationTokenTest, CancelReachesEveryTokenAndThrowsOperationCanceled) {
  OVCancellationTokenSource source;
  TokenPtr first = source.token();
  TokenPtr second = source.token();
  source.cancel();
  EXPECT_TRUE(source.isCancellationRequested());
  EXPECT_TRUE(source.canBeCanceled());
  for (const TokenPtr& token : {first, second}) {
    EXPECT_TRUE(token->isCancellationRequested());
    try {
      token->throwIfCancellationRequested();
      // Without this line a token that fails to throw would skip the catch block, and its checks
      // with it, and still pass.
      ADD_FAILURE() << "no exception";
    } catch (const ov::OVOperationCanceledException& e) {
      EXPECT_STREQ(e.what(), "Operation canceled");
      EXPECT_EQ(e.getCode(), 0);
      EXPECT_EQ(e.message(), "OVOperationCanceledException[0]: Operation canceled");
    }
  }
  // A second cancel changes nothing.
  source.cancel();
  EXPECT_TRUE(first->isCancellationRequested());
}

TEST(OVCancellationTokenTest, AssigningAFreshSourceRearmsEarlierTokens) {
  LogCapture log;
  OVCancellationTokenSource source;
  TokenPtr token = source.token();
  source.cancel();
  ASSERT_TRUE(token->isCancellationRequested());

  // The temporary is destroyed at the end of this statement, so the checks below already run
  // without it.
  source = OVCancellationTokenSource();
  EXPECT_FALSE(source.isCancellationRequested());
  EXPECT_FALSE(token->isCancellationRequested());
  EXPECT_TRUE(token->canBeCanceled());
  // The temporary argument is gone without a trace in the log.
  EXPECT_EQ(log.count("~OVCancellationTokenSource"), 0u);

  // The re-armed source still cancels the old token.
  source.cancel();
  EXPECT_TRUE(token->isCancellationRequested());
}

TEST(OVCancellationTokenTest, CopiedSourceIsIndependent) {
  OVCancellationTokenSource source;
  // Copied before any cancel, so both start out not canceled and a later difference can only come
  // from the cancel() on the copy.
  OVCancellationTokenSource copy(source);
  TokenPtr original = source.token();
  copy.cancel();
  EXPECT_TRUE(copy.isCancellationRequested());
  EXPECT_FALSE(source.isCancellationRequested());
  EXPECT_FALSE(original->isCancellationRequested());

  // A copy of a canceled source starts canceled.
  OVCancellationTokenSource copyOfCanceled(copy);
  EXPECT_TRUE(copyOfCanceled.isCancellationRequested());
}

TEST(OVCancellationTokenTest, TokenOutlivesItsSource) {
  TokenPtr token;
  {
    OVCancellationTokenSource source;
    token = source.token();
    source.cancel();
  }
  // The source is gone; the token still reads the shared state (ASan would flag a
  // dangling read here).
  EXPECT_TRUE(token->isCancellationRequested());
  EXPECT_THROW(token->throwIfCancellationRequested(), ov::OVOperationCanceledException);
}

TEST(OVCancellationTokenTest, TokensWithoutSourceAreNeverCanceled) {
  OVCancellationToken defaultToken;
  OVCancellationToken nullSource(nullptr);
  const OVCancellationToken* none = OVCancellationToken::None.get();
  ASSERT_NE(none, nullptr);
  // Raw pointers let the two stack tokens and the shared one go through the same checks without
  // any change of ownership.
  for (const OVCancellationToken* token :
       std::vector<const OVCancellationToken*>{&defaultToken, &nullSource, none}) {
    EXPECT_FALSE(token->canBeCanceled());
    EXPECT_FALSE(token->isCancellationRequested());
    EXPECT_NO_THROW(token->throwIfCancellationRequested());
  }
  // Copies of None share the one token.
  TokenPtr copy = OVCancellationToken::None;
  EXPECT_EQ(copy.get(), none);
}

TEST(OVCancellationTokenTest, TokenAssignmentFollowsTheOtherSource) {
  OVCancellationTokenSource source;
  OVCancellationToken token;
  // The pointer returned by token() is a temporary that goes at the end of this statement, so the
  // assigned token needs its own link to the source's state.
  token = *source.token();
  source.cancel();
  EXPECT_TRUE(token.isCancellationRequested());
  OVCancellationToken copy(token);
  EXPECT_TRUE(copy.isCancellationRequested());
}

// Tokens come and go with every stream: their end is no event a person reads.
TEST(OVCancellationTokenTest, TokensAndSourcesGoWithoutALogLine) {
  LogCapture log;
  {
    OVCancellationTokenSource source;
    TokenPtr token = source.token();
    TokenPtr copy = token;
    // Drops one of two references; the token itself goes when the block ends, before the log is
    // counted.
    copy = TokenPtr();
  }
  EXPECT_EQ(log.count("~OVCancellationToken"), 0u);
}

TEST(OVCancellationTokenTest, CancellationSeenAcrossThreads) {
  OVCancellationTokenSource source;
  std::atomic<int> started{0};
  std::vector<std::future<int>> workers;
  for (int i = 0; i < 4; ++i) {
    TokenPtr token = source.token();
    // Each worker holds its own token reference. Capturing started by reference is sound because
    // the futures are destroyed before it, and a future from std::async waits for its thread.
    workers.push_back(std::async(std::launch::async, [token, &started] {
      started.fetch_add(1);
      int polls = 0;
      try {
        // The exception is the only way out of this loop.
        for (;;) {
          token->throwIfCancellationRequested();
          ++polls;
          std::this_thread::yield();
        }
      } catch (const ov::OVOperationCanceledException&) {
        return polls;
      }
    }));
  }
  // On a timeout the workers are canceled all the same, so that the failing test ends
  // instead of waiting on them for ever.
  if (!ov::test::waitUntil([&started] { return started.load() >= 4; })) source.cancel();
  ASSERT_EQ(started.load(), 4);

  // Several threads cancel at once; the source ends canceled exactly as with one.
  std::vector<std::thread> cancellers;
  for (int i = 0; i < 4; ++i) cancellers.emplace_back([&source] { source.cancel(); });
  for (auto& thread : cancellers) thread.join();

  for (auto& worker : workers) {
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Zero polls is a valid result: a worker raises started before its first check, so the cancel
    // can land between the two.
    EXPECT_GE(worker.get(), 0);
  }
  EXPECT_TRUE(source.isCancellationRequested());
}

TEST(OVCancellationTokenTest, RearmWhileAWorkerPollsIsSeenByTheWorker) {
  OVCancellationTokenSource source;
  TokenPtr token = source.token();
  // Canceled first, so that a worker reading the old state would return true.
  source.cancel();
  std::promise<void> rearmed;
  auto worker = std::async(std::launch::async, [token, done = rearmed.get_future()]() mutable {
    done.wait();
    return token->isCancellationRequested();
  });
  source = OVCancellationTokenSource();
  // Set after the assignment, so the worker's read is ordered behind the re-arming.
  rearmed.set_value();
  ASSERT_EQ(worker.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(worker.get());
}

}  // namespace
