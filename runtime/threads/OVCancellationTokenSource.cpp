/*
 * Implements a cancellation flag as one atomic integer in a shared block, which tokens made by
 * token() read through their source. A state moves from active to requested to completed, and the
 * queries compare against that order, so the numeric order of the constants matters.
 */
#include "runtime/threads/OVCancellationTokenSource.h"

#include "runtime/threads/OVCancellationToken.h"

namespace ov {

OVCancellationTokenSource::OVCancellationTokenSource() : _state(std::make_shared<State>(kActive)) {}

OVCancellationTokenSource::OVCancellationTokenSource(const OVCancellationTokenSource& other)
    : _state(std::make_shared<State>(other._state->load())) {}

OVCancellationTokenSource& OVCancellationTokenSource::operator=(OVCancellationTokenSource other) {
  // Stores into the existing block instead of swapping pointers, because tokens already handed out
  // hold this block.
  _state->exchange(other._state->load());
  return *this;
}

OVCancellationTokenSource::~OVCancellationTokenSource() = default;

bool OVCancellationTokenSource::canBeCanceled() const {
  return _state->load() != kCannotBeCanceled;
}

bool OVCancellationTokenSource::isCancellationRequested() const {
  // Also true once completed, since kCompleted is greater than kRequested.
  return _state->load() >= kRequested;
}

void OVCancellationTokenSource::cancel() { notifyCancellation(); }

void OVCancellationTokenSource::notifyCancellation() {
  if (_state->load() >= kRequested) return;
  int32_t expected = kActive;
  // Of several threads that passed the check above, only the one that swaps kActive goes on;
  // kCannotBeCanceled fails here too.
  if (!_state->compare_exchange_strong(expected, kRequested)) return;
  executeCallbackHandlers();
}

bool OVCancellationTokenSource::isCancellationCompleted() const {
  return _state->load() == kCompleted;
}

void OVCancellationTokenSource::executeCallbackHandlers() { _state->store(kCompleted); }

OVSharedPtr<OVCancellationToken> OVCancellationTokenSource::token() const {
  return OVSharedPtr<OVCancellationToken>(new OVCancellationToken(this));
}

}  // namespace ov
