#include "runtime/platform/OVRandomIdentity.h"

#include <openssl/rand.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <random>

namespace ov {
namespace platform {

namespace {

// Identities drawn from the generator in one go.
constexpr std::size_t kIdentitiesPerDraw = 64;

// Counts the forks seen by this process image: a child starts with its parent's
// buffers and a different count, so it draws again.
std::atomic<uint64_t> g_forks{0};

void countFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }

struct Buffer {
  std::array<uint8_t, OVRandomIdentity::kSize * kIdentitiesPerDraw> bytes;
  std::size_t used = sizeof bytes;  // empty
  uint64_t forks = 0;
};

}  // namespace

std::vector<uint8_t> OVRandomIdentity::next() {
  static std::once_flag registered;
  std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, countFork); });
  thread_local Buffer buffer;

  const uint64_t forks = g_forks.load(std::memory_order_relaxed);
  if (buffer.forks != forks) {
    buffer.used = buffer.bytes.size();
    buffer.forks = forks;
  }
  std::vector<uint8_t> bytes(kSize);
  if (buffer.used == buffer.bytes.size()) {
    if (RAND_bytes(buffer.bytes.data(), static_cast<int>(buffer.bytes.size())) == 1) {
      buffer.used = 0;
    }
  }
  if (buffer.used < buffer.bytes.size()) {
    std::copy(buffer.bytes.begin() + static_cast<std::ptrdiff_t>(buffer.used),
              buffer.bytes.begin() + static_cast<std::ptrdiff_t>(buffer.used + kSize),
              bytes.begin());
    // A byte handed out is not kept.
    std::fill(buffer.bytes.begin() + static_cast<std::ptrdiff_t>(buffer.used),
              buffer.bytes.begin() + static_cast<std::ptrdiff_t>(buffer.used + kSize), 0);
    buffer.used += kSize;
  } else {
    std::random_device device;
    for (auto& b : bytes) b = static_cast<uint8_t>(device());
  }
  bytes[7] = static_cast<uint8_t>((bytes[7] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

}  // namespace platform
}  // namespace ov
