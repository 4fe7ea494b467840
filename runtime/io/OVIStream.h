#pragma once

#include "runtime/base/OVExport.h"
#include "runtime/base/OVRef.h"
#include "runtime/base/OVSharedPtr.h"
#include "runtime/threads/OVCancellationToken.h"

namespace ov {

// Base of every stream: a reference-counted object carrying the cancellation token
// that the loops driving the stream poll (the streams themselves never check it).
// OVRef is a virtual base so a class may implement both an input and an output
// interface with one count and one token. One thread at a time.
class OV_API OVIStream : public virtual OVRef {
 public:
  ~OVIStream() override;

  // Holds a copy of `token`, then rewinds through reset().
  virtual void reset(const OVSharedPtr<OVCancellationToken>& token);
  // Rewinds the stream to its beginning.
  virtual void reset() = 0;
  virtual OVSharedPtr<OVCancellationToken> cancellationToken();

 protected:
  OVIStream();

  OVSharedPtr<OVCancellationToken> _token;
};

}  // namespace ov
