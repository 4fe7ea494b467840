/*
 * Forwards stream calls to the inner stream and keeps its own count of the bytes read, which it
 * reports with the total after a read or reset. The token also lives in the inner stream, so both
 * token methods are overridden and the inherited _token is not used here.
 */
#include "runtime/io/OVInputProgressStream.h"

#include "runtime/base/OVException.h"

namespace ov {

OVInputProgressStream::OVInputProgressStream(OVIInputStreamBase* inner, Progress progress)
    : _progress(std::move(progress)), _inner(inner) {
  if (!_inner) throw OVNullPointerException(0);
  _inner->retain();
}

OVInputProgressStream::~OVInputProgressStream() { _inner->release(); }

void OVInputProgressStream::report() {
  if (_progress) _progress(static_cast<double>(getFixedSize()), static_cast<double>(_done));
}

uint64_t OVInputProgressStream::read(unsigned char* buffer, uint64_t length) {
  const uint64_t n = _inner->read(buffer, length);
  _done += static_cast<int64_t>(n);
  report();
  return n;
}

void OVInputProgressStream::reset() {
  _inner->reset();
  _done = 0;
  report();
}

void OVInputProgressStream::reset(const OVSharedPtr<OVCancellationToken>& token) {
  _inner->reset(token);
  _done = 0;
  report();
}

OVSharedPtr<OVCancellationToken> OVInputProgressStream::cancellationToken() {
  return _inner->cancellationToken();
}

std::future<uint64_t> OVInputProgressStream::readAsync(unsigned char* buffer, uint64_t length,
                                                       ReadCallback callback) {
  // These reads happen inside the inner stream and bypass read() above, so _done does not count
  // them.
  return _inner->readAsync(buffer, length, callback);
}

}  // namespace ov
