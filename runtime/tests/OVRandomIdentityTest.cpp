#include "runtime/platform/OVRandomIdentity.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

namespace {

using Identity = std::vector<uint8_t>;
using ov::platform::OVRandomIdentity;

// Version 4 (random) in the high nibble of byte 7, the RFC 4122 variant in byte 8.
bool isVersion4(const Identity& identity) {
  return identity.size() == OVRandomIdentity::kSize && (identity[7] & 0xF0) == 0x40 &&
         (identity[8] & 0xC0) == 0x80;
}

// Identities drawn by several threads at once, each more than one draw's worth: every
// one a version 4 identity, none handed out twice.
TEST(OVRandomIdentityTest, ThreadsGetDistinctVersion4Identities) {
  const int kThreads = 4;
  const int kEach = 1000;
  std::vector<std::vector<Identity>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kEach; ++i) drawn[t].push_back(OVRandomIdentity::next());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<Identity> seen;
  for (const std::vector<Identity>& list : drawn) {
    for (const Identity& identity : list) {
      EXPECT_TRUE(isVersion4(identity));
      EXPECT_TRUE(seen.insert(identity).second) << "an identity was handed out twice";
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
}

// A child forked while its parent holds unused random bytes draws its own: the
// identities either side takes after the fork are all different.
TEST(OVRandomIdentityTest, ForkedChildDoesNotRepeatTheParentsIdentities) {
  const int kAfterFork = 8;
  std::set<Identity> seen = {OVRandomIdentity::next()};  // the parent's buffer is filled
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeEnds[0]);
    for (int i = 0; i < kAfterFork; ++i) {
      const Identity identity = OVRandomIdentity::next();
      if (::write(pipeEnds[1], identity.data(), identity.size()) !=
          static_cast<ssize_t>(identity.size())) {
        ::_exit(2);
      }
    }
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  std::vector<Identity> parent;
  for (int i = 0; i < kAfterFork; ++i) parent.push_back(OVRandomIdentity::next());
  std::vector<Identity> fromChild;
  Identity identity(OVRandomIdentity::kSize);
  while (::read(pipeEnds[0], identity.data(), identity.size()) ==
         static_cast<ssize_t>(identity.size())) {
    fromChild.push_back(identity);
  }
  ::close(pipeEnds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(fromChild.size(), static_cast<size_t>(kAfterFork));
  for (const std::vector<Identity>* side : {&parent, &fromChild}) {
    for (const Identity& drawn : *side) {
      EXPECT_TRUE(isVersion4(drawn));
      EXPECT_TRUE(seen.insert(drawn).second) << "parent and child share an identity";
    }
  }
}

}  // namespace
