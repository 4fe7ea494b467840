/*
 * Answers cancellation queries by reading an atomic state shared with the source, so a request
 * made there shows at the token's next query, with no call between the two.
 */
#include "runtime/threads/OVCancellationToken.h"

#include "runtime/base/OVException.h"

namespace ov {

const OVSharedPtr<OVCancellationToken> OVCancellationToken::None(new OVCancellationToken());

OVCancellationToken::OVCancellationToken() = default;

OVCancellationToken::OVCancellationToken(const OVCancellationTokenSource* source)
    : _state(source ? source->_state : nullptr) {}

OVCancellationToken::OVCancellationToken(const OVCancellationToken& other) = default;

OVCancellationToken& OVCancellationToken::operator=(const OVCancellationToken& other) = default;

OVCancellationToken::~OVCancellationToken() = default;

bool OVCancellationToken::canBeCanceled() const {
  return _state && _state->load() != OVCancellationTokenSource::kCannotBeCanceled;
}

bool OVCancellationToken::isCancellationRequested() const {
  // A token without a state stops at the null check and reports false. The comparison is an
  // ordering, so state values above kRequested count as requested too.
  return _state && _state->load() >= OVCancellationTokenSource::kRequested;
}

void OVCancellationToken::throwIfCancellationRequested() const {
  if (isCancellationRequested()) throw OVOperationCanceledException("Operation canceled", 0);
}

}  // namespace ov
