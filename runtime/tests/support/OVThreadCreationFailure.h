#pragma once

#include <pthread.h>

#include <cstddef>

namespace ov {
namespace test {

// While alive, every thread created without attributes asks for an impossible stack
// (64 TiB), so that thread creation fails; the previous default is restored on
// destruction. Process-wide: only one may be alive, and no other thread of the test
// should be starting threads meanwhile.
class ThreadCreationFailure {
 public:
  ThreadCreationFailure() {
    pthread_getattr_default_np(&_saved);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    _armed = pthread_attr_setstacksize(&huge, std::size_t{1} << 46) == 0 &&
             pthread_setattr_default_np(&huge) == 0;
    pthread_attr_destroy(&huge);
  }
  ~ThreadCreationFailure() {
    pthread_setattr_default_np(&_saved);
    pthread_attr_destroy(&_saved);
  }
  ThreadCreationFailure(const ThreadCreationFailure&) = delete;
  ThreadCreationFailure& operator=(const ThreadCreationFailure&) = delete;

  // False when the default could not be changed; thread creation then works as usual.
  bool armed() const { return _armed; }

 private:
  pthread_attr_t _saved;
  bool _armed = false;
};

}  // namespace test
}  // namespace ov
