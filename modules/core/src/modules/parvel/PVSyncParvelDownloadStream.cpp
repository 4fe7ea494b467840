#include "modules/core/src/modules/parvel/PVSyncParvelDownloadStream.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"
#include "webdav/PVException.h"
#include "webdav/PVWebdavClient.h"
#include "webdav/PVWebdavResource.h"

namespace pv {

namespace {
// How often a blocked reader or writer looks at its token: tokens carry no wake-up.
constexpr auto kCancelPoll = std::chrono::milliseconds(50);
}  // namespace

PVSyncParvelDownloadStream::PVSyncParvelDownloadStream(PVWebdavClient* client,
                                                       const ov::fs::OVPath& remotePath,
                                                       uint64_t fixedSize)
    : _remotePath(remotePath), _client(client), _fixedSize(fixedSize) {}

PVSyncParvelDownloadStream::~PVSyncParvelDownloadStream() {
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _closing = true;
  }
  _condition.notify_all();
  if (_transferThread && _transferThread->joinable()) _transferThread->join();
}

bool PVSyncParvelDownloadStream::canceled() { return _token && _token->isCancellationRequested(); }

void PVSyncParvelDownloadStream::setPart(uint64_t from, uint64_t fileSize) {
  _part = true;
  _from = from;
  _fileSize = fileSize;
}

void PVSyncParvelDownloadStream::setVersion(const std::string& version, bool tagRequired) {
  _version = version;
  _tagRequired = tagRequired;
}

void PVSyncParvelDownloadStream::setAnswer(std::shared_ptr<PVContentSources::Answer> answer) {
  _answer = std::move(answer);
}

void PVSyncParvelDownloadStream::reset() {
  if (_transferThread || _ring) return;  // one transfer per stream
  const std::string path = _remotePath.toString(ov::fs::OVPath::Unix);
  // A small whole file waits for its reader, who fetches it: it fits the buffer whole,
  // so the transfer never waits for the reader to make room.
  _inline = !_part && _fixedSize > 0 && _fixedSize <= kInlineBytes;
  {
    std::lock_guard<std::mutex> lock(_mutex);
    _available = 0;
    if (_inline) _capacity = _fixedSize;
    _ring.reset(new unsigned char[_capacity]);
    _head = 0;
    _finished = false;
    _failed = false;
    _received = 0;
  }
  if (_inline) {
    _inlinePath = path;
    return;
  }
  _transferThread = std::make_unique<std::thread>([this, path]() { transfer(path); });
}

void PVSyncParvelDownloadStream::transferInline() {
  if (!_inline || _inlinePath.empty()) return;
  const std::string path = std::move(_inlinePath);
  _inlinePath.clear();
  transfer(path);
}

void PVSyncParvelDownloadStream::transfer(const std::string& path) {
  bool ok = false;
  bool other = false;
  std::string tag;
  try {
    if (!_client) throw ov::OVNullPointerException("No download connection.", 0);
    // A session for this thread alone (the download connection's is not shared
    // between threads), kept open for the next transfer once this one ends.
    const std::shared_ptr<PVWebdavClient> session = _client->leaseSession();
    session->setUserAgent("ParvelFoldwise-{1}-download{0}");
    // The size the listing gave bounds the body: a server that sends more is not read
    // on to the end of it, the transfer fails and is tried again.
    PVWebdavClient::Fetch fetch;
    fetch.version = _version;
    fetch.tagRequired = _tagRequired;
    if (_part) {
      fetch.from = _from;
      fetch.count = _fixedSize;
      if (_fileSize > 0) fetch.size = _fileSize;
    } else if (_fixedSize > 0) {
      fetch.size = _fixedSize;
    }
    if (_part && _fixedSize == 0) {
      session->get(path, this, _from, 0, _version, tag);
    } else {
      session->get(path, this, fetch, tag);
    }
    ok = true;
  } catch (const PVPreconditionFailedException& error) {
    other = true;
    if (!canceled()) {
      OV_LOG(ov::OV_LOG_ERROR, "Download file error {0}\n", error.message());
    }
  } catch (const ov::OVException& error) {
    if (!canceled()) {
      OV_LOG(ov::OV_LOG_ERROR, "Download file error {0}\n", error.message());
    }
  } catch (const std::exception& error) {
    OV_LOG(ov::OV_LOG_ERROR, "Download file error {0}\n", error.what());
  }
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // What the answer said is there before the end is.
    if (_answer) {
      _answer->entityTag = ok ? tag : std::string();
      _answer->otherVersion = other;
    }
    _otherVersion = other;
    // A GET that returns has delivered the whole body, whether or not it ended it with
    // an empty block; one that threw has not.
    if (!ok) _failed = true;
    _finished = true;
  }
  _condition.notify_all();
}

uint64_t PVSyncParvelDownloadStream::read(unsigned char* buffer, uint64_t length) {
  transferInline();
  // A reader waits for as much as it asks for (at most what the buffer holds), so that
  // it takes whole chunks while the transfer goes on filling the rest of the buffer.
  // Once the whole body expected is in, it waits for the transfer's end: the last bytes
  // come with eof() and failed() settled.
  const uint64_t wanted = std::max<uint64_t>(1, std::min(length, _capacity));
  std::unique_lock<std::mutex> lock(_mutex);
  while (!_finished && (static_cast<uint64_t>(_available.load()) < wanted ||
                        (_fixedSize > 0 && _received.load() >= _fixedSize))) {
    if (canceled()) break;
    _readerWants = wanted;
    _condition.wait_for(lock, kCancelPoll);
  }
  _readerWants = 0;
  if (canceled()) {
    lock.unlock();
    _condition.notify_all();
    return 0;
  }
  const uint64_t n = std::min<uint64_t>(length, static_cast<uint64_t>(_available.load()));
  if (n > 0) {
    // The buffered bytes run from _head, round the end of the ring to its start.
    const size_t first = static_cast<size_t>(std::min<uint64_t>(n, _capacity - _head));
    std::memcpy(buffer, _ring.get() + _head, first);
    std::memcpy(buffer + first, _ring.get(), static_cast<size_t>(n) - first);
    _head = static_cast<size_t>((_head + n) % _capacity);
    _available -= static_cast<int64_t>(n);
  }
  // Only a writer waiting for room needs waking.
  const bool wake = _writerWaiting;
  lock.unlock();
  if (wake) _condition.notify_all();
  return n;
}

char* PVSyncParvelDownloadStream::room(uint64_t wanted, uint64_t& granted) {
  granted = 0;
  std::unique_lock<std::mutex> lock(_mutex);
  while (static_cast<uint64_t>(_available.load()) >= _capacity) {
    // Inline, nobody reads meanwhile: a full buffer holds the whole size already.
    if (canceled() || _closing || _inline) break;
    _writerWaiting = true;
    _condition.wait_for(lock, kCancelPoll);
  }
  _writerWaiting = false;
  if (canceled() || _closing || !_ring || static_cast<uint64_t>(_available.load()) >= _capacity) {
    lock.unlock();
    _condition.notify_all();
    return nullptr;
  }
  // The free part after the last buffered byte, up to the end of the ring: the reader
  // never touches it, and only this thread fills it.
  const uint64_t buffered = static_cast<uint64_t>(_available.load());
  const size_t tail = static_cast<size_t>((_head + buffered) % _capacity);
  granted = std::min<uint64_t>({wanted, _capacity - buffered, _capacity - tail});
  return reinterpret_cast<char*>(_ring.get() + tail);
}

bool PVSyncParvelDownloadStream::commit(uint64_t length) {
  std::unique_lock<std::mutex> lock(_mutex);
  if (canceled() || _closing ||
      (_fixedSize > 0 && length > _fixedSize - std::min(_fixedSize, _received.load()))) {
    // Past the expected size what came is not the file; a closing stream takes nothing.
    lock.unlock();
    _condition.notify_all();
    return false;
  }
  _available += static_cast<int64_t>(length);
  _received += length;
  // The reader is woken once what it waits for is there, not for every block.
  const bool wake = _readerWants > 0 && static_cast<uint64_t>(_available.load()) >= _readerWants &&
                    !(_fixedSize > 0 && _received.load() >= _fixedSize);
  lock.unlock();
  if (wake) _condition.notify_all();
  return true;
}

bool PVSyncParvelDownloadStream::write(const char* buffer, uint64_t length) {
  if (length == 0) {
    {
      std::lock_guard<std::mutex> lock(_mutex);
      _finished = true;
    }
    _condition.notify_all();
    return true;
  }
  {
    std::unique_lock<std::mutex> lock(_mutex);
    if (_fixedSize > 0 && length > _fixedSize - std::min(_fixedSize, _received.load())) {
      // Past the expected size: what came is not the file, and none of it is taken.
      lock.unlock();
      _condition.notify_all();
      return false;
    }
  }
  while (length > 0) {
    uint64_t granted = 0;
    char* into = room(length, granted);
    if (into == nullptr) return false;
    std::memcpy(into, buffer, static_cast<size_t>(granted));
    if (!commit(granted)) return false;
    buffer += granted;
    length -= granted;
  }
  return true;
}

bool PVSyncParvelDownloadStream::eof() { return _finished.load() && _available.load() <= 0; }

std::future<uint64_t> PVSyncParvelDownloadStream::readAsync(unsigned char*, uint64_t,
                                                            ReadCallback) {
  return std::future<uint64_t>();
}

std::string PVSyncParvelDownloadStream::getShareLink() {
  if (!_client) return std::string();
  try {
    const std::shared_ptr<PVWebdavClient> session = _client->leaseSession();
    PVWebdavResource resource;
    if (session->metadata(_remotePath.toString(ov::fs::OVPath::Unix), resource)) {
      return resource.publicUrl;
    }
  } catch (const ov::OVException&) {
    OV_LOG_IGNORED(ov::OV_LOG_INFO, "asking for the file's public address");
  }
  return std::string();
}

}  // namespace pv
