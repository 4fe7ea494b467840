#include "runtime/platform/OVFreeMemory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

constexpr size_t kMiB = 1u << 20;

// The bytes of this process in memory (/proc/self/statm).
size_t resident() {
  std::ifstream statm("/proc/self/statm");
  size_t size = 0;
  size_t pages = 0;
  statm >> size >> pages;
  return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

void* touched(size_t bytes) {
  void* block = std::malloc(bytes);
  if (block) std::memset(block, 1, bytes);
  return block;
}

}  // namespace

TEST(OVFreeMemoryTest, LargeBlocksGoBackToTheSystemOnceFreed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator keeps blocks of its own";
#endif
  ov::platform::OVFreeMemory::mapLargeBlocksApart();
  // One large block freed first, as a listing's first buffers are: the C library's heap
  // would take its size as the new limit for blocks of their own.
  std::free(touched(24 * kMiB));
  const size_t before = resident();
  std::vector<void*> blocks;
  for (int i = 0; i < 4; ++i) blocks.push_back(touched(6 * kMiB));
  ASSERT_GE(resident(), before + 20 * kMiB);
  for (void* block : blocks) std::free(block);
  EXPECT_LT(resident(), before + 4 * kMiB);
}
