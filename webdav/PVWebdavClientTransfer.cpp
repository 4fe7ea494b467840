// Transfers and file operations of PVWebdavClient: put, get, touch, mkdir, rm, mv,
// rename, copy, renamedir, exist, metadata, getHash, setHash.

#include <ne_basic.h>
#include <ne_props.h>
#include <ne_request.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/PVTimedLog.h"
#include "runtime/io/OVIInputStreamBase.h"
#include "runtime/io/OVIOutputStreamBase.h"
#include "runtime/utils/OVString.h"
#include "runtime/xml/OVXmlText.h"
#include "webdav/PVACLException.h"
#include "webdav/PVException.h"
#include "webdav/PVNamespaces.h"
#include "webdav/PVWebdavClient.h"

using pv::internal::logBlockLine;
using pv::internal::secondsSince;

namespace {

// Tells a transfer that keeps moving from one that has all but stopped: over every
// stretch of PVWebdavClient::stallSeconds() it must move the minimum rate's worth of
// bytes. A server that sends (or takes) a few bytes now and then never runs into the
// read time-out, and would hold the transfer, and the queue behind it, for good.
class StallWatch {
 public:
  StallWatch()
      : _seconds(PVWebdavClient::stallSeconds()),
        _rate(PVWebdavClient::stallMinBytesPerSecond()),
        _since(std::chrono::steady_clock::now()) {}

  // Counts `bytes` moved; true once a whole stretch moved too little.
  bool stalled(uint64_t bytes) {
    if (_seconds <= 0) return false;
    _moved += bytes;
    const auto now = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::duration<double>(now - _since).count();
    if (elapsed < _seconds) return false;
    if (static_cast<double>(_moved) < static_cast<double>(_rate) * elapsed) return true;
    _since = now;
    _moved = 0;
    return false;
  }

  std::string describe() const {
    return fmt::format("The transfer stalled: below {0} bytes a second for {1} s", _rate, _seconds);
  }

 private:
  int _seconds;
  uint64_t _rate;
  std::chrono::steady_clock::time_point _since;
  uint64_t _moved = 0;
};

// What the body provider of one upload works with. A failure inside the callback is
// kept here and raised after neon has returned.
//
// neon asks for the body in blocks of a few KiB; the stream is read ahead in larger
// pieces so that a large upload costs few reads. Memory stays at one read-ahead buffer.
//
// The body is exactly the announced length (the Content-Length neon sends): a stream
// that grows meanwhile is cut there, since bytes past it would reach the server as the
// start of another request; one that ends early fails the upload at once instead of
// leaving the server waiting for the rest.
struct Upload {
  Upload(TransferSpeedMeter* meter, ov::OVIInputStreamBase* stream, int64_t length)
      : meter(meter), stream(stream), length(length) {}
  TransferSpeedMeter* meter;
  ov::OVIInputStreamBase* stream;
  int64_t length;  // negative: unknown, sent chunked
  uint64_t sent = 0;
  std::exception_ptr error;
  std::vector<unsigned char> ahead;
  size_t position = 0;
  size_t available = 0;
  StallWatch stall;
};

const size_t kReadAhead = 256 * 1024;

struct Download {
  TransferSpeedMeter* meter;
  ov::OVIOutputStreamBase* stream;
  std::exception_ptr error;
  // What was asked for; `ranged` when a Range header went with it.
  PVWebdavClient::Fetch fetch;
  bool ranged = false;
  // Of the answer, once its head was read: its ETag (without quotes and weak mark), and
  // whether it is of another version than the one asked for, or cannot be tied to it.
  std::string etag;
  bool otherVersion = false;
};

// The ETag of an answer, without its quotes and without a weak "W/" mark; "" when it
// has none.
std::string answeredTag(ne_request* request) {
  const char* answered = ne_get_response_header(request, "ETag");
  if (answered == nullptr) return std::string();
  std::string etag = answered;
  ov::OVString::trim(etag, [](unsigned char c) { return c == ' ' || c == '\t'; });
  if (etag.compare(0, 2, "W/") == 0) etag.erase(0, 2);
  ov::OVString::trim(etag, [](unsigned char c) { return c == '"' || c == ' '; });
  return etag;
}

// A Content-Range of a 206: "bytes first-last/total", the total "*" when not known.
struct ContentRange {
  uint64_t first = 0;
  uint64_t last = 0;
  std::optional<uint64_t> total;
};

std::optional<ContentRange> contentRangeOf(ne_request* request) {
  const char* header = ne_get_response_header(request, "Content-Range");
  if (header == nullptr) return std::nullopt;
  unsigned long long first = 0;
  unsigned long long last = 0;
  unsigned long long total = 0;
  int used = 0;
  ContentRange range;
  if (std::sscanf(header, " bytes %llu-%llu/%llu %n", &first, &last, &total, &used) == 3 &&
      header[used] == '\0') {
    range.total = total;
  } else if (!(std::sscanf(header, " bytes %llu-%llu/* %n", &first, &last, &used) == 2 &&
               header[used] == '\0')) {
    return std::nullopt;
  }
  if (last < first || (range.total && last >= *range.total)) return std::nullopt;
  range.first = first;
  range.last = last;
  return range;
}

// The announced length of an answer's body; empty without a (readable) Content-Length.
std::optional<uint64_t> contentLengthOf(ne_request* request) {
  const char* announced = ne_get_response_header(request, "Content-Length");
  if (announced == nullptr) return std::nullopt;
  char* end = nullptr;
  const unsigned long long length = std::strtoull(announced, &end, 10);
  if (end == announced) return std::nullopt;
  return static_cast<uint64_t>(length);
}

// How the body of an answer is read: the bytes before `skip` passed over, then at most
// `limit` bytes handed on; with `cut` the rest of the body is left unread (a whole file
// answering a range), otherwise a body running past `limit` is a failure. With `exact`
// a body ending before `limit` is one too.
struct BodyShape {
  uint64_t skip = 0;
  uint64_t limit = std::numeric_limits<uint64_t>::max();
  bool cut = false;
  bool exact = false;
};

// Checks the head of a 2xx answer against what `download` asked for, before any of its
// body is read: its ETag, its status and Content-Range, its length. Fills `shape`;
// false (with the session's error set, and `otherVersion` when the answer is of another
// version or cannot be tied to the one asked for) when the answer is not taken.
bool checkAnswer(ne_request* request, Download& download, BodyShape& shape) {
  ne_session* session = ne_get_session(request);
  const PVWebdavClient::Fetch& fetch = download.fetch;
  download.etag = answeredTag(request);
  auto another = [&](const std::string& why) {
    download.otherVersion = true;
    ne_set_error(session, "%s", why.c_str());
    return false;
  };
  if (!fetch.version.empty() && !download.etag.empty() && download.etag != fetch.version) {
    return another("The answer is of version " + download.etag + ", not of version " +
                   fetch.version + " asked for");
  }
  if (fetch.tagRequired && download.etag.empty()) {
    return another("The answer carries no entity tag: it cannot be tied to version " +
                   fetch.version);
  }
  const std::optional<uint64_t> length = contentLengthOf(request);
  const int status = ne_get_status(request)->code;
  if (status == 206) {
    const std::optional<ContentRange> range = contentRangeOf(request);
    if (!download.ranged || !range) {
      ne_set_error(session, "%s", "The answer holds a part that was not asked for");
      return false;
    }
    if (fetch.size && range->total && *range->total != *fetch.size) {
      return another("The answer's file has " + std::to_string(*range->total) + " bytes, not the " +
                     std::to_string(*fetch.size) + " of the version asked for");
    }
    // The last byte asked for: the range's, or the file's where it ends before.
    uint64_t last = fetch.from + fetch.count - 1;
    if (fetch.size && *fetch.size < fetch.from + fetch.count) last = *fetch.size - 1;
    const bool endsWithFile = range->total && range->last + 1 == *range->total;
    if (range->first != fetch.from ||
        !(range->last == last || (!fetch.size && range->last < last && endsWithFile))) {
      ne_set_error(session, "%s", "The answer holds another range than the one asked for");
      return false;
    }
    shape.limit = range->last - range->first + 1;
    shape.exact = true;
    if (length && *length != shape.limit) {
      ne_set_error(session, "The answer's body of %llu bytes is not the %llu of its range",
                   static_cast<unsigned long long>(*length),
                   static_cast<unsigned long long>(shape.limit));
      return false;
    }
    return true;
  }
  // The whole file (also the answer of a server without ranges to a range).
  if (fetch.size && length && *length != *fetch.size) {
    return another("The answer announces " + std::to_string(*length) + " bytes, not the " +
                   std::to_string(*fetch.size) + " of the version asked for");
  }
  if (!download.ranged) {
    if (fetch.size) {
      shape.limit = *fetch.size;
      shape.exact = true;
    }
    return true;
  }
  shape.skip = fetch.from;
  shape.cut = true;
  shape.limit = fetch.count;
  if (fetch.size) {
    shape.limit = fetch.from < *fetch.size ? std::min(fetch.count, *fetch.size - fetch.from) : 0;
    shape.exact = true;
  }
  return true;
}

ssize_t putRequestBodyProvider(void* userdata, char* buffer, size_t size) {
  auto* upload = static_cast<Upload*>(userdata);
  try {
    if (size == 0) {  // neon (re)starts the body
      upload->stream->reset();
      upload->position = upload->available = 0;
      upload->sent = 0;
      return 0;
    }
    auto token = upload->stream->cancellationToken();
    if (!token) throw ov::OVNullPointerException(0);
    if (token->isCancellationRequested()) return -1;
    const bool bounded = upload->length >= 0;
    const uint64_t announced = bounded ? static_cast<uint64_t>(upload->length) : 0;
    if (bounded && upload->sent >= announced) return 0;
    if (upload->position == upload->available) {
      if (upload->ahead.empty()) upload->ahead.resize(kReadAhead);
      upload->position = 0;
      upload->available = upload->stream->read(upload->ahead.data(), upload->ahead.size());
      if (upload->available == 0) {
        if (!upload->stream->isValid()) return -1;
        if (bounded) {
          throw ov::OVInvalidArgumentException(
              fmt::format("the stream ended after {0} of {1} bytes", upload->sent, announced), 0);
        }
        return 0;
      }
    }
    size_t count = std::min(size, upload->available - upload->position);
    if (bounded) count = static_cast<size_t>(std::min<uint64_t>(count, announced - upload->sent));
    std::memcpy(buffer, upload->ahead.data() + upload->position, count);
    upload->position += count;
    upload->sent += count;
    upload->meter->addBytes(count);
    if (upload->stall.stalled(count)) throw PVNetworkException(upload->stall.describe(), 0);
    return static_cast<ssize_t>(count);
  } catch (...) {
    upload->error = std::current_exception();
    return -1;
  }
}

// A download's body is read in blocks this large: neon's own dispatch reads 8 KiB
// at a time, waiting for the socket before each.
const size_t kDownloadBlock = 1024 * 1024;

// Writes one block of a 2xx body to the download's stream; false stops the download
// (the stream refused the bytes, or threw: that is kept in `error`).
bool writeBlock(Download& download, const char* data, size_t length) {
  try {
    const bool taken = download.stream->write(data, length);
    download.meter->addBytes(length);
    return taken;
  } catch (...) {
    download.error = std::current_exception();
    return false;
  }
}

// Reads the next block of a 2xx body straight into the download's stream, which keeps
// room for it (inPlace()), and hands it over: `length` receives what
// ne_read_response_block gave. `check(count)` says whether `count` more bytes are still
// the body's (false stops the download before the stream takes them). False stops the
// download (the stream refused the bytes or threw: that is kept in `error`).
template <typename Check>
bool readInPlace(Download& download, ne_request* request, size_t wanted, ssize_t& length,
                 Check check) {
  length = 0;
  try {
    uint64_t granted = 0;
    char* into = download.stream->room(wanted, granted);
    if (into == nullptr) return false;
    length = ne_read_response_block(request, into, static_cast<size_t>(granted));
    if (length <= 0 || !check(static_cast<uint64_t>(length))) return true;
    const bool taken = download.stream->commit(static_cast<uint64_t>(length));
    download.meter->addBytes(static_cast<uint64_t>(length));
    return taken;
  } catch (...) {
    download.error = std::current_exception();
    return false;
  }
}

// Sends `request` and reads its response as ne_request_dispatch does (again after
// an authentication challenge, NE_RETRY), handing the body of a 2xx response to
// `download` (when given) in large blocks (read into the stream itself where it keeps
// room for them), once its head was found to answer what was asked (checkAnswer), and
// discarding any other body. A body not read to its end leaves the connection closed,
// so that its rest is never taken for the next response. Returns an NE_* code.
int readResponse(ne_request* request, Download* download) {
  ne_session* session = ne_get_session(request);
  std::vector<char> block;
  int result = NE_OK;
  do {
    result = ne_begin_request(request);
    if (result != NE_OK) break;
    if (download != nullptr && ne_get_status(request)->klass == 2) {
      BodyShape shape;
      if (!checkAnswer(request, *download, shape)) {
        ne_close_connection(session);
        return NE_ERROR;
      }
      const uint64_t limit = shape.limit;
      const bool cut = shape.cut;
      uint64_t skip = shape.skip;
      const bool inPlace = download->stream->inPlace();
      StallWatch stall;
      uint64_t received = 0;
      ssize_t length = 0;
      for (;;) {
        if (cut && skip == 0 && received == limit) {
          // The range is read: the rest of the whole file is not.
          ne_close_connection(session);
          return NE_OK;
        }
        // Never more than one byte past the limit: enough to tell that the body runs on.
        size_t wanted = kDownloadBlock;
        if (skip > 0) {
          wanted = static_cast<size_t>(std::min<uint64_t>(wanted, skip));
        } else if (limit - received < wanted) {
          wanted = static_cast<size_t>(limit - received) + (cut ? 0 : 1);
        }
        // The probe past a body read whole is no part of it: it waits for no room in the
        // stream, whose reader waits for the body's end meanwhile.
        if (inPlace && skip == 0 && received < limit) {
          bool past = false;
          const bool taken = readInPlace(*download, request, wanted, length, [&](uint64_t count) {
            past = received + count > limit;
            return !past;
          });
          if (length > 0 && past) {
            ne_set_error(session, "The answer runs on past the %llu bytes expected",
                         static_cast<unsigned long long>(limit));
            ne_close_connection(session);
            return NE_ERROR;
          }
          if (!taken) {
            ne_set_error(session, "%s", "The downloaded data could not be written");
            ne_close_connection(session);
            return NE_ERROR;
          }
          if (length <= 0) break;
          received += static_cast<uint64_t>(length);
          if (stall.stalled(static_cast<uint64_t>(length))) {
            ne_set_error(session, "%s", stall.describe().c_str());
            ne_close_connection(session);
            return NE_ERROR;
          }
          continue;
        }
        if (block.size() < wanted) block.resize(wanted);
        length = ne_read_response_block(request, block.data(), wanted);
        if (length <= 0) break;
        if (skip > 0) {
          skip -= static_cast<uint64_t>(length);
          if (stall.stalled(static_cast<uint64_t>(length))) {
            ne_set_error(session, "%s", stall.describe().c_str());
            ne_close_connection(session);
            return NE_ERROR;
          }
          continue;
        }
        received += static_cast<uint64_t>(length);
        if (received > limit) {
          ne_set_error(session, "The answer runs on past the %llu bytes expected",
                       static_cast<unsigned long long>(limit));
          ne_close_connection(session);
          return NE_ERROR;
        }
        if (!writeBlock(*download, block.data(), static_cast<size_t>(length))) {
          ne_set_error(session, "%s", "The downloaded data could not be written");
          ne_close_connection(session);
          return NE_ERROR;
        }
        if (stall.stalled(static_cast<uint64_t>(length))) {
          ne_set_error(session, "%s", stall.describe().c_str());
          ne_close_connection(session);
          return NE_ERROR;
        }
      }
      if (length < 0) return NE_ERROR;
      if (shape.exact && (skip > 0 || received < limit)) {
        // A body that ends before the bytes its answer names is no whole file or range.
        ne_set_error(session, "The answer ended after %llu of the %llu bytes expected",
                     static_cast<unsigned long long>(received),
                     static_cast<unsigned long long>(limit));
        ne_close_connection(session);
        return NE_ERROR;
      }
    } else if (ne_discard_response(request) != 0) {
      return NE_ERROR;
    }
    result = ne_end_request(request);
  } while (result == NE_RETRY);
  return result;
}

struct TouchBody {
  bool handedOut = false;
};

ssize_t touchBodyProvider(void* userdata, char* buffer, size_t size) {
  auto* body = static_cast<TouchBody*>(userdata);
  if (size == 0) {  // a restarted body hands the byte out again
    body->handedOut = false;
    return 0;
  }
  if (body->handedOut) return 0;
  buffer[0] = 'x';
  body->handedOut = true;
  return 1;
}

// Releases the stream reference an upload holds, on every path out.
struct StreamReference {
  explicit StreamReference(ov::OVRef* ref) : ref(ref) { ref->retain(); }
  ~StreamReference() { ref->release(); }
  ov::OVRef* ref;
};

}  // namespace

bool PVWebdavClient::put(ov::OVIInputStreamBase* stream, const std::string& path) {
  std::string etag;
  return put(stream, path, std::string(), etag);
}

bool PVWebdavClient::put(ov::OVIInputStreamBase* stream, const std::string& path,
                         const std::string& ifMatch, std::string& etag) {
  return put(stream, path, ifMatch, false, etag);
}

bool PVWebdavClient::put(ov::OVIInputStreamBase* stream, const std::string& path,
                         const std::string& ifMatch, bool ifNoneMatch, std::string& etag) {
  etag.clear();
  if (!stream || !stream->isValid()) return false;
  checkEntityTag("put", path, ifMatch);
  session();  // a client without a session throws before the meter starts
  const auto start = std::chrono::system_clock::now();
  logBlockLine('/', "{0}\n", "put");
  _uploadMeter.begin(stream);
  const std::string escaped = escapePath(path);

  int result = 0;
  int status = 0;
  std::string error;
  Upload upload(&_uploadMeter, stream, stream->getFixedSize());
  {
    StreamReference hold(stream);
    ne_request* request = ne_request_create(session(), "PUT", escaped.c_str());
    ne_set_request_body_provider(request, static_cast<ne_off_t>(upload.length),
                                 putRequestBodyProvider, &upload);
    const std::string condition = "\"" + ifMatch + "\"";
    if (!ifMatch.empty()) ne_add_request_header(request, "If-Match", condition.c_str());
    if (ifNoneMatch) ne_add_request_header(request, "If-None-Match", "*");
    result = ne_request_dispatch(request);
    status = ne_get_status(request)->code;
    const bool ok = result == NE_OK && ne_get_status(request)->klass == 2;
    error = ne_get_error(_session);
    if (ok) etag = answeredTag(request);
    ne_request_destroy(request);
    _uploadMeter.finish();
    if (ok) {
      logBlockLine('\\', "{0}: Total {1} = {2}\n", "put", secondsSince(start),
                   static_cast<double>(_uploadMeter.lastElapsed()) / 10000000.0);
      return true;
    }
  }
  reportIfUnreachable(result, error);
  throwIfCertificateRefused(_session, "put(" + escaped + ")");
  if (upload.error) {
    try {
      std::rethrow_exception(upload.error);
    } catch (const ov::OVException& cause) {
      throw PVException(fmt::format("put({0}): [{1}] {2}", escaped, status, error), cause, result);
    }
  }
  if (result == NE_AUTH || status == 401) {
    throw PVAuthenticationException(fmt::format("put({0}): [{1}] {2}", escaped, status, error),
                                    result);
  }
  if (status == 412 && (!ifMatch.empty() || ifNoneMatch)) {
    throw PVPreconditionFailedException(fmt::format("put({0}): [{1}] {2}", escaped, status, error),
                                        result);
  }
  if (status == 403 || status == 404) {
    const std::string parent = parentFolder(path);
    PVWebDavACL acl = getACL(parent);
    const PVACLUserPermission permission = permissionIn(acl, _user);
    if (!permission.canWrite()) {
      PVACLException refusal(fmt::format("put_acl({0}): {1}", escaped, error), 0);
      refusal.setAcl(acl, _user);
      throw refusal;
    }
  }
  throw PVException(fmt::format("put({0}): [{1}] {2}", escaped, status, error), result);
}

void PVWebdavClient::get(const std::string& path, ov::OVIOutputStreamBase* stream) {
  std::string etag;
  get(path, stream, Fetch(), etag);
}

void PVWebdavClient::get(const std::string& path, ov::OVIOutputStreamBase* stream, uint64_t from,
                         uint64_t count, const std::string& ifMatch, std::string& etag) {
  etag.clear();
  if (count == 0) {
    // Nothing is asked for; a client without a session throws all the same.
    checkEntityTag("get", path, ifMatch);
    session();
    if (!stream) throw PVException(fmt::format("get({0}): no stream", escapePath(path)), 0);
    return;
  }
  Fetch fetch;
  fetch.from = from;
  fetch.count = count;
  fetch.version = ifMatch;
  get(path, stream, fetch, etag);
}

void PVWebdavClient::get(const std::string& path, ov::OVIOutputStreamBase* stream,
                         const Fetch& fetch, std::string& etag) {
  etag.clear();
  checkEntityTag("get", path, fetch.version);
  session();  // a client without a session throws before the meter starts
  const auto start = std::chrono::system_clock::now();
  logBlockLine('/', "{0}\n", "get");
  _downloadMeter.begin(stream);
  const std::string escaped = escapePath(path);
  Download download{&_downloadMeter, stream, nullptr, fetch, fetch.count > 0, std::string(), false};
  ne_request* request = ne_request_create(session(), "GET", escaped.c_str());
  if (download.ranged) {
    const std::string range =
        "bytes=" + std::to_string(fetch.from) + "-" + std::to_string(fetch.from + fetch.count - 1);
    ne_add_request_header(request, "Range", range.c_str());
  }
  const std::string condition = "\"" + fetch.version + "\"";
  if (!fetch.version.empty()) ne_add_request_header(request, "If-Match", condition.c_str());
  const int result = readResponse(request, stream ? &download : nullptr);
  const int status = ne_get_status(request)->code;
  const bool ok = stream && result == NE_OK && ne_get_status(request)->klass == 2;
  if (ok) etag = download.etag;
  const std::string error = ne_get_error(_session);
  ne_request_destroy(request);
  _downloadMeter.finish();
  if (ok) {
    logBlockLine('\\', "{0}: Total {1} = {2}\n", "get", secondsSince(start),
                 static_cast<double>(_downloadMeter.lastElapsed()) / 10000000.0);
    return;
  }
  reportIfUnreachable(result, error);
  throwIfCertificateRefused(_session, "get(" + escaped + ")");
  // A conditional or ranged question names the status its answer came with.
  const std::string message = download.ranged || !fetch.version.empty()
                                  ? fmt::format("get({0}): [{1}] {2}", escaped, status, error)
                                  : fmt::format("get({0}): {1}", escaped, error);
  if (download.error) {
    try {
      std::rethrow_exception(download.error);
    } catch (const ov::OVException& cause) {
      throw PVException(message, cause, 0);
    }
  }
  if (download.otherVersion || (status == 412 && !fetch.version.empty())) {
    throw PVPreconditionFailedException(message, result);
  }
  throw PVException(message, 0);
}

bool PVWebdavClient::touch(const std::string& path) {
  logBlockLine('/', "{0}\n", "touch");
  const std::string escaped = escapePath(path);
  TouchBody body;
  ne_request* request = ne_request_create(session(), "PUT", escaped.c_str());
  ne_set_request_body_provider(request, 1, touchBodyProvider, &body);
  const int result = ne_request_dispatch(request);
  const bool ok = result == NE_OK && ne_get_status(request)->klass == 2;
  ne_request_destroy(request);
  return ok;
}

bool PVWebdavClient::mkdir(const std::string& path) {
  const std::string escaped = escapePath(path);
  const int result = ne_mkcol(session(), escaped.c_str());
  throwRequestError("mkdir", escaped, result, _session);
  return true;
}

bool PVWebdavClient::mkdir(const std::string& path, const std::string& displayName) {
  const std::string escaped = escapePath(path);
  std::string collection = escaped;
  if (collection.empty() || collection.back() != '/') collection += "/";
  const std::string body =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?><D:mkcol xmlns:D=\"DAV:\"><D:set><D:prop>"
      "<D:resourcetype><D:collection/></D:resourcetype><D:displayname>" +
      ov::xml::escape(displayName) + "</D:displayname></D:prop></D:set></D:mkcol>";
  ne_request* request = ne_request_create(session(), "MKCOL", collection.c_str());
  ne_set_request_body_buffer(request, body.data(), body.size());
  const int result = ne_simple_request(_session, request);  // destroys the request
  throwRequestError("mkdir_type", escaped, result, _session);
  return true;
}

bool PVWebdavClient::rm(const std::string& path) { return rm(path, std::string()); }

bool PVWebdavClient::rm(const std::string& path, const std::string& ifMatch) {
  checkEntityTag("rm", path, ifMatch);
  const std::string escaped = escapePath(path);
  int result = NE_OK;
  if (ifMatch.empty()) {
    result = ne_delete(session(), escaped.c_str());
  } else {
    // neon's own DELETE with the condition added.
    ne_request* request = ne_request_create(session(), "DELETE", escaped.c_str());
    ne_add_depth_header(request, NE_DEPTH_INFINITE);
    const std::string condition = "\"" + ifMatch + "\"";
    ne_add_request_header(request, "If-Match", condition.c_str());
    result = ne_simple_request(_session, request);  // destroys the request
    if (result != NE_OK && hasStatus(ne_get_error(_session), "412")) {
      throw PVPreconditionFailedException(
          fmt::format("rm({0}): {1}", escaped, ne_get_error(_session)), result);
    }
  }
  if (checkRequestResult("rm", escaped, result, _session, "404")) return true;
  if (hasStatus(ne_get_error(_session), "404")) {
    // Gone already: done, when the user may delete there.
    return getUserPermission(path, std::string()).canWrite();
  }
  // A connection failure or a time-out: not done, so a later pass tries again.
  return false;
}

bool PVWebdavClient::mv(const std::string& source, const std::string& destination, bool overwrite) {
  const std::string from = escapePath(source);
  const std::string to = escapePath(destination);
  return ne_move(session(), overwrite ? 1 : 0, from.c_str(), to.c_str()) == NE_OK;
}

bool PVWebdavClient::mv(const std::string& source, const std::string& destination, bool overwrite,
                        const std::string& ifMatch) {
  if (ifMatch.empty()) return mv(source, destination, overwrite);
  checkEntityTag("mv", source, ifMatch);
  const std::string from = escapePath(source);
  const std::string to = escapePath(destination);
  // neon's own MOVE (an absolute Destination on this session's server) with the
  // condition added.
  ne_session* connection = session();
  ne_request* request = ne_request_create(connection, "MOVE", from.c_str());
  const std::string target =
      std::string(ne_get_scheme(connection)) + "://" + ne_get_server_hostport(connection) + to;
  ne_add_request_header(request, "Destination", target.c_str());
  ne_add_request_header(request, "Overwrite", overwrite ? "T" : "F");
  ne_add_depth_header(request, NE_DEPTH_INFINITE);
  const std::string condition = "\"" + ifMatch + "\"";
  ne_add_request_header(request, "If-Match", condition.c_str());
  const int result = ne_simple_request(connection, request);  // destroys the request
  if (result == NE_OK) return true;
  if (overwrite && hasStatus(ne_get_error(connection), "412")) {
    throw PVPreconditionFailedException(
        fmt::format("mv({0}, {1}): {2}", from, to, ne_get_error(connection)), result);
  }
  return false;
}

void PVWebdavClient::checkEntityTag(const char* operation, const std::string& path,
                                    const std::string& tag) {
  // The tag came from the server: it goes into a header only as one plain token.
  for (unsigned char c : tag) {
    if (c <= 0x20 || c >= 0x7F || c == '"') {
      throw PVException(fmt::format("{0}({1}): unusable entity tag", operation, path), 0);
    }
  }
}

bool PVWebdavClient::rename(const std::string& source, const std::string& destination) {
  const std::string from = escapePath(source);
  const std::string to = escapePath(destination);
  const int result = ne_move(session(), 1, from.c_str(), to.c_str());
  throwRequestError("rename", from, result, _session);
  return true;
}

bool PVWebdavClient::copy(const std::string& source, const std::string& destination,
                          bool overwrite) {
  const std::string from = escapePath(source);
  const std::string to = escapePath(destination);
  const int result =
      ne_copy(session(), overwrite ? 1 : 0, NE_DEPTH_INFINITE, from.c_str(), to.c_str());
  if (result == NE_OK) return true;
  // A redirect is no copy: neon does not follow it, so nothing was copied.
  throw PVException(fmt::format("copy({0}, {1}): {2}", from, to, ne_get_error(_session)), 0);
}

bool PVWebdavClient::renamedir(const std::string& path, const std::string& newName) {
  const std::string escaped = escapePath(path);
  static const ne_propname displayName = {"DAV:", "displayname"};
  const std::string value = ov::xml::escape(newName);
  const ne_proppatch_operation operations[] = {{&displayName, ne_propset, value.c_str()},
                                               {nullptr, ne_propset, nullptr}};
  return ne_proppatch(session(), escaped.c_str(), operations) == NE_OK;
}

int PVWebdavClient::propfindSelf(const std::string& escaped,
                                 std::vector<PVWebdavResource>& records) {
  records.clear();
  return simplePropfind(escaped, NE_DEPTH_ZERO, PVWebdavResource::fullPropertyList(),
                        PVWebdavResource::getProps, &records);
}

bool PVWebdavClient::exist(const std::string& path) {
  const std::string escaped = escapePath(path);
  std::vector<PVWebdavResource> records;
  if (propfindSelf(escaped, records) == NE_OK) return true;
  const char* error = ne_get_error(_session);
  if (hasStatus(error, "404")) return false;
  throw PVException(fmt::format("exist({0}): {1}", escaped, error), 0);
}

bool PVWebdavClient::metadata(const std::string& path, PVWebdavResource& resource) {
  const std::string escaped = escapePath(path);
  std::vector<PVWebdavResource> records;
  if (propfindSelf(escaped, records) != NE_OK) {
    const char* error = ne_get_error(_session);
    if (hasStatus(error, "404")) return false;
    throw PVException(fmt::format("metadata({0}): {1}", escaped, error), 0);
  }
  if (records.size() != 1) return false;
  resource = std::move(records.front());
  return true;
}

bool PVWebdavClient::head(const std::string& path, Head& answer) {
  const std::string escaped = escapePath(path);
  answer = Head();
  ne_request* request = ne_request_create(session(), "HEAD", escaped.c_str());
  const int result = ne_request_dispatch(request);
  const int status = ne_get_status(request)->code;
  const bool ok = result == NE_OK && ne_get_status(request)->klass == 2;
  if (ok) {
    answer.etag = answeredTag(request);
    const std::optional<uint64_t> length = contentLengthOf(request);
    if (length && *length <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      answer.length = static_cast<int64_t>(*length);
    }
  }
  const std::string error = ne_get_error(_session);
  ne_request_destroy(request);
  raiseCallbackError();
  if (ok) return true;
  if (result == NE_OK && status == 404) return false;
  reportIfUnreachable(result, error);
  throwIfCertificateRefused(_session, "head(" + escaped + ")");
  if (result == NE_AUTH || status == 401) {
    throw PVAuthenticationException(fmt::format("head({0}): [{1}] {2}", escaped, status, error),
                                    result);
  }
  throw PVException(fmt::format("head({0}): [{1}] {2}", escaped, status, error), result);
}

std::string PVWebdavClient::getHash(const std::string& path) {
  const std::string escaped = escapePath(path);
  std::vector<PVWebdavResource> records;
  if (propfindSelf(escaped, records) != NE_OK) {
    throw PVException(fmt::format("getHash({0}): {1}", escaped, ne_get_error(_session)), 0);
  }
  // An answer without a record for the path has no hash.
  return records.empty() ? std::string() : records.front().fileHash;
}

void PVWebdavClient::setHash(const std::string& path, const std::string& hash) {
  const std::string escaped = escapePath(path);
  static const ne_propname fileHash = {PVVendorNamespace, "filehash"};
  const std::string value = ov::xml::escape(hash);
  const ne_proppatch_operation operations[] = {{&fileHash, ne_propset, value.c_str()},
                                               {nullptr, ne_propset, nullptr}};
  if (ne_proppatch(session(), escaped.c_str(), operations) != NE_OK) {
    throw PVException(fmt::format("setHash({0}, {1}): {2}", escaped, hash, ne_get_error(_session)),
                      0);
  }
}

double PVWebdavClient::getUploadSpeed() { return _uploadMeter.speed(); }

double PVWebdavClient::getDownloadSpeed() { return _downloadMeter.speed(); }
