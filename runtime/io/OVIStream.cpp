/*
 * Keeps a stream's cancellation token, OVCancellationToken::None at first; handing over a token
 * also rewinds through the derived class's reset().
 */
#include "runtime/io/OVIStream.h"

namespace ov {

OVIStream::OVIStream() : _token(OVCancellationToken::None) {}

OVIStream::~OVIStream() = default;

void OVIStream::reset(const OVSharedPtr<OVCancellationToken>& token) {
  _token = token;
  reset();
}

OVSharedPtr<OVCancellationToken> OVIStream::cancellationToken() { return _token; }

}  // namespace ov
