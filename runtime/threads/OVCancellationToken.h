#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "runtime/base/OVExport.h"
#include "runtime/base/OVSharedPtr.h"
#include "runtime/threads/OVCancellationTokenSource.h"

namespace ov {

// The worker's side of cooperative cancellation: a read-only view of a source's
// state, handed around in an OVSharedPtr. A token shares the state with its source,
// so it never dangles; a token without a source can never be canceled.
//
// Thread safety: the queries may run on any thread. A token is set up before it is
// handed to a worker and not reassigned while shared.
class OV_API OVCancellationToken {
 public:
  // The process-wide token that is never canceled; the default of every stream.
  static const OVSharedPtr<OVCancellationToken> None;

  // A token without a source.
  OVCancellationToken();
  // A token following `source`'s state; null gives a token without a source.
  explicit OVCancellationToken(const OVCancellationTokenSource* source);
  OVCancellationToken(const OVCancellationToken& other);
  OVCancellationToken& operator=(const OVCancellationToken& other);
  // Releases the share of the source's state.
  ~OVCancellationToken();

  bool canBeCanceled() const;
  bool isCancellationRequested() const;
  // Throws OVOperationCanceledException("Operation canceled", 0) once cancellation
  // was requested; otherwise returns.
  void throwIfCancellationRequested() const;

 private:
  std::shared_ptr<const std::atomic<int32_t>> _state;
};

}  // namespace ov
