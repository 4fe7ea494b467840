#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <future>
#include <string>

#include "runtime/io/OVInputStreamBase.h"

namespace pvtest {

// A byte input stream over a text held in memory (the content of a fake server file).
// With `cutAfter` below the content's size it behaves as a transfer whose connection
// broke: the data ends after that many bytes and the stream turns invalid (failed),
// while its fixed size still announces the whole content.
class MemoryInputStream : public ov::OVInputStreamBase {
 public:
  explicit MemoryInputStream(std::string content, uint64_t cutAfter = UINT64_MAX)
      : _content(std::move(content)), _cutAfter(cutAfter) {
    _valid = true;
    setFixedSize(static_cast<int64_t>(_content.size()));
  }

  uint64_t read(unsigned char* buffer, uint64_t length) override {
    const uint64_t end = std::min<uint64_t>(_content.size(), _cutAfter);
    const uint64_t left = end - std::min(end, _offset);
    if (left == 0 && end < _content.size()) _valid = false;
    const uint64_t count = std::min(left, length);
    if (count > 0) std::memcpy(buffer, _content.data() + _offset, count);
    _offset += count;
    _totalReadSize += static_cast<int64_t>(count);
    return count;
  }
  std::future<uint64_t> readAsync(unsigned char* buffer, uint64_t length,
                                  ReadCallback callback) override {
    std::promise<uint64_t> done;
    uint64_t total = 0;
    for (uint64_t got; (got = read(buffer, length)) > 0;) {
      total += got;
      if (callback) callback(buffer, got);
    }
    done.set_value(total);
    return done.get_future();
  }
  bool eof() override { return _offset >= std::min<uint64_t>(_content.size(), _cutAfter); }
  void reset() override {
    _offset = 0;
    _valid = true;
    _totalReadSize = 0;
  }

  const std::string& content() const { return _content; }

 private:
  std::string _content;
  uint64_t _cutAfter;
  uint64_t _offset = 0;
};

}  // namespace pvtest
