#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/io/OVIInputStreamBase.h"

namespace ov {

// Wraps an input stream and reports progress after each read and reset as
// (total size, bytes done). The callback runs on the reading thread.
class OV_API OVInputProgressStream : public OVIInputStreamBase {
 public:
  using Progress = std::function<void(double total, double done)>;

  // Takes one count on `inner` (not null), released by the destructor.
  OVInputProgressStream(OVIInputStreamBase* inner, Progress progress);
  ~OVInputProgressStream() override;

  uint64_t read(unsigned char* buffer, uint64_t length) override;
  // Rewinds the inner stream and reports (total, 0).
  void reset() override;
  // Hands the token to the inner stream (which rewinds) and reports (total, 0).
  void reset(const OVSharedPtr<OVCancellationToken>& token) override;
  // The inner stream's token.
  OVSharedPtr<OVCancellationToken> cancellationToken() override;
  // Forwarded without progress reports.
  std::future<uint64_t> readAsync(unsigned char* buffer, uint64_t length,
                                  ReadCallback callback) override;
  bool eof() override { return _inner->eof(); }
  int64_t getFixedSize() override { return _inner->getFixedSize(); }
  bool hasFixedSize() override { return _inner->hasFixedSize(); }
  bool isValid() override { return _inner->isValid(); }
  std::string getShareLink() override { return _inner->getShareLink(); }

 private:
  void report();

  Progress _progress;
  int64_t _done = 0;
  OVIInputStreamBase* _inner;
};

}  // namespace ov
