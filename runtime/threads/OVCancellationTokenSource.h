#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "runtime/base/OVExport.h"
#include "runtime/base/OVSharedPtr.h"

namespace ov {

class OVCancellationToken;

// The owner's side of cooperative cancellation. Long operations get tokens from
// token() and poll them; there are no callbacks.
//
// The state lives in a block shared with every token taken from this source, so a
// token stays valid after its source is gone (it then keeps reporting the last
// state). Assigning another source re-arms this one in place: tokens taken earlier
// follow the new state, which is how owners reset a source after a stop.
//
// Thread safety: cancel(), the queries and assignment may run on any thread while
// workers poll tokens; no lock is taken.
class OV_API OVCancellationTokenSource {
 public:
  // State values.
  static constexpr int32_t kCannotBeCanceled = 0;
  static constexpr int32_t kActive = 1;
  static constexpr int32_t kRequested = 2;
  static constexpr int32_t kCompleted = 3;

  // A fresh, active source.
  OVCancellationTokenSource();
  // A new, independent source starting in the other's current state.
  OVCancellationTokenSource(const OVCancellationTokenSource& other);
  // Takes over the other source's state value; this source's tokens see it at once.
  OVCancellationTokenSource& operator=(OVCancellationTokenSource other);
  // Tokens taken from it stay usable.
  ~OVCancellationTokenSource();

  bool canBeCanceled() const;
  bool isCancellationRequested() const;
  // Moves an active source to requested and then completed. Does nothing when a
  // cancellation was already requested or the source cannot be canceled; of
  // several concurrent callers only one performs the change.
  void cancel();

  // A new token over this source's state, in its own shared pointer.
  OVSharedPtr<OVCancellationToken> token() const;

 private:
  friend class OVCancellationToken;
  using State = std::atomic<int32_t>;

  void notifyCancellation();
  bool isCancellationCompleted() const;
  void executeCallbackHandlers();

  std::shared_ptr<State> _state;
};

}  // namespace ov
