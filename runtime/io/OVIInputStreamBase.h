#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/io/OVIStream.h"

namespace ov {

// A byte input stream.
class OV_API OVIInputStreamBase : public virtual OVIStream {
 public:
  using ReadCallback = std::function<void(unsigned char* buffer, uint64_t length)>;

  ~OVIInputStreamBase() override;

  // Reads up to `length` bytes into `buffer`; returns the count, 0 at the end or when
  // the stream is invalid (check isValid to tell the two apart).
  virtual uint64_t read(unsigned char* buffer, uint64_t length) = 0;
  // Reads the whole rest in `length` pieces, calling `callback` after each read that
  // returned data; the future holds the total read size or the exception raised.
  virtual std::future<uint64_t> readAsync(unsigned char* buffer, uint64_t length,
                                          ReadCallback callback) = 0;
  virtual bool eof() = 0;
  virtual int64_t getFixedSize() = 0;
  virtual bool hasFixedSize() = 0;
  // False when the stream cannot deliver its data (not opened, or a read failed).
  virtual bool isValid() = 0;
  virtual std::string getShareLink() = 0;

 protected:
  OVIInputStreamBase();
};

}  // namespace ov
