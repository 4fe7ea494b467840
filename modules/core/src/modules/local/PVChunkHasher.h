#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "runtime/crypto/OVSHA256Ctx.h"

namespace pv {

// SHA-256 of a file's content, taken on a thread of its own while the caller goes on
// with the same bytes (hydration hands them to the placeholder layer meanwhile): the
// digest costs the caller no time of its own. Chunks are hashed one at a time, in the
// order given.
//
// Belongs to one calling thread. A chunk handed to add() must stay unchanged until the
// next add() or finish() returns; reading it meanwhile is fine. Destruction waits for
// the chunk under way.
class PVChunkHasher {
 public:
  PVChunkHasher();
  ~PVChunkHasher();
  PVChunkHasher(const PVChunkHasher&) = delete;
  PVChunkHasher& operator=(const PVChunkHasher&) = delete;

  // Waits until the chunk given before is hashed, then hands over `length` bytes at
  // `data`. Throws what hashing threw (the runtime's hash exceptions).
  void add(const unsigned char* data, uint64_t length);
  // Waits for the last chunk and finishes the digest, which `digest()` then holds.
  // Throws as add.
  void finish();
  const ov::crypto::OVSHA256Ctx& digest() const { return _hash; }

 private:
  void run();
  void waitIdle(std::unique_lock<std::mutex>& lock);

  ov::crypto::OVSHA256Ctx _hash;  // updated by the hashing thread only while a chunk is given
  std::mutex _mutex;              // guards everything below
  std::condition_variable _changed;
  const unsigned char* _data = nullptr;  // the chunk under way; null while idle
  uint64_t _length = 0;
  bool _stopping = false;
  std::exception_ptr _error;
  std::thread _thread;  // started last
};

}  // namespace pv
