#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/core/src/common/PVContentSources.h"
#include "runtime/base/OVExport.h"
#include "runtime/fs/OVPath.h"
#include "runtime/io/OVIInputStreamBase.h"
#include "runtime/io/OVIOutputStreamBase.h"

class PVWebdavClient;

namespace pv {

// The download of one server file as a byte input stream. A transfer thread runs the
// GET and puts the body into the stream's output side, a ring of 3 MiB that the
// socket's bytes are read into in place (inPlace()); the
// consumer reads from the input side and blocks until as much as it asks for (at most
// 3 MiB) is buffered or the transfer has ended. The transfer goes on filling the buffer
// while the consumer works on what it took.
//
// The transfer starts at the first reset (normally reset(token) by the consumer); a
// stream carries one transfer. A whole file of at most kInlineBytes (its size known) is
// fetched by the first read itself, on the consumer's thread, into a buffer of its size:
// a small file costs no thread and no hand-over between two. The transfer runs on a session leased
// from the download connection for its thread alone (a neon session serves one thread at a time,
// and several streams may transfer at once); the next transfer reuses it, connection and
// authentication included. The connection must outlive the stream.
//
// A body longer than the expected size is cut right after it passes that size and fails
// the transfer; bytes past the size never reach the buffer.
//
// Every answer is checked against the question before its body is taken (see
// PVWebdavClient::Fetch): its version, its range, its length.
//
// A failed transfer (connection error, HTTP error, a body cut short) ends the data and
// sets failed(); the consumer compares bytesReceived() with the size it expects, so a
// short file is never taken for a whole one. isValid() turns false once failed.
//
// Threads: the transfer thread writes, one consumer thread reads; eof, failed and
// bytesReceived may be asked from any thread. Destruction stops a transfer that still
// runs (its next write is refused) and joins the thread; it must not run on the
// transfer thread.
class OV_API PVSyncParvelDownloadStream : public ov::OVIInputStreamBase,
                                          public ov::OVIOutputStreamBase {
 public:
  static constexpr uint64_t kCapacity = 3145728;
  // A whole file up to this size is fetched on the reading thread.
  static constexpr uint64_t kInlineBytes = 1048576;

  // `client` is the download connection (not owned); `remotePath` the server path;
  // `fixedSize` the size the caller expects (0 when unknown). No transfer yet.
  PVSyncParvelDownloadStream(PVWebdavClient* client, const ov::fs::OVPath& remotePath,
                             uint64_t fixedSize);
  PVSyncParvelDownloadStream(const PVSyncParvelDownloadStream&) = delete;
  PVSyncParvelDownloadStream& operator=(const PVSyncParvelDownloadStream&) = delete;
  ~PVSyncParvelDownloadStream() override;

  // Input side.
  // Blocks until `length` bytes (at most 3 MiB) are buffered, the transfer ended or
  // cancellation was requested; returns up to `length` buffered bytes, 0 at the end of
  // data and on cancellation.
  uint64_t read(unsigned char* buffer, uint64_t length) override;
  // Not supported: an invalid future; the callback is never called.
  std::future<uint64_t> readAsync(unsigned char* buffer, uint64_t length,
                                  ReadCallback callback) override;
  // The transfer ended and everything buffered was read.
  bool eof() override;
  int64_t getFixedSize() override { return static_cast<int64_t>(_fixedSize); }
  bool hasFixedSize() override { return _fixedSize != 0; }
  // False once the transfer failed.
  bool isValid() override { return !_failed.load(); }
  // The file's public link from a metadata request; "" when it has none or the
  // request fails.
  std::string getShareLink() override;

  // Output side, called by the GET on the transfer thread.
  void reserve(uint64_t) override {}
  // Appends a body block, waiting for room while the ring is full; a block of length 0
  // ends the body. False (the GET aborts) on cancellation, when the stream closes or
  // when the block runs past the expected size (nothing of it is taken then).
  bool write(const char* buffer, uint64_t length) override;
  bool flush() override { return true; }
  // The body is read into the ring itself: room() waits while the ring is full, then
  // gives the free part after the buffered bytes (at most `wanted`, never round the
  // ring's end); commit() takes what was put there, refused as write refuses.
  bool inPlace() const override { return true; }
  char* room(uint64_t wanted, uint64_t& granted) override;
  bool commit(uint64_t length) override;

  // Makes the stream one of the `fixedSize` bytes of the file from `from` on, in a file
  // of `fileSize` bytes (0 when not known). Before the transfer starts.
  void setPart(uint64_t from, uint64_t fileSize);
  // Names the version (its entity tag) the transfer must get: sent as If-Match, and an
  // answer of another version, or of another size than expected, is not taken (the
  // transfer fails, with otherVersion()). With `tagRequired` an answer without an ETag
  // cannot be tied to the version and is not taken either. Before the transfer starts.
  void setVersion(const std::string& version, bool tagRequired);
  // Where the transfer leaves the answer's entity tag and whether it was of another
  // version, before eof() turns true. Before the transfer starts.
  void setAnswer(std::shared_ptr<PVContentSources::Answer> answer);

  // Starts the transfer; a second call while a transfer exists does nothing.
  void reset() override;
  using ov::OVIInputStreamBase::reset;

  // The transfer failed (or was canceled); what was read may be incomplete.
  bool failed() const { return _failed.load(); }
  // The transfer failed because the server holds another version than the one named
  // or expected (nothing of its answer was taken).
  bool otherVersion() const { return _otherVersion.load(); }
  // Body bytes the transfer delivered so far.
  uint64_t bytesReceived() const { return _received.load(); }

 private:
  bool canceled();
  void transfer(const std::string& path);
  // Runs an inline transfer that has not run yet; the reader's thread.
  void transferInline();

  ov::fs::OVPath _remotePath;
  PVWebdavClient* _client;
  // The ring's size: kCapacity, or the file's size for a transfer on the reader's thread.
  uint64_t _capacity = kCapacity;
  // The transfer runs on the reader's thread (`_inline`), at its first read
  // (`_inlinePath` until then).
  bool _inline = false;
  std::string _inlinePath;
  // The ring, made at the transfer's start: _available bytes from _head on (round its
  // end) are buffered, the rest is free.
  std::unique_ptr<unsigned char[]> _ring;
  size_t _head = 0;
  std::unique_ptr<std::thread> _transferThread;
  std::atomic<int64_t> _available{0};
  std::atomic<bool> _finished{false};
  std::atomic<bool> _failed{false};
  std::atomic<uint64_t> _received{0};
  bool _closing = false;
  uint64_t _readerWants = 0;    // what a waiting reader waits for; 0 while none waits
  bool _writerWaiting = false;  // the transfer waits for room
  std::mutex _mutex;
  std::condition_variable _condition;
  const uint64_t _fixedSize;
  bool _part = false;
  uint64_t _from = 0;
  uint64_t _fileSize = 0;
  std::string _version;
  bool _tagRequired = false;
  std::atomic<bool> _otherVersion{false};
  std::shared_ptr<PVContentSources::Answer> _answer;
};

}  // namespace pv
