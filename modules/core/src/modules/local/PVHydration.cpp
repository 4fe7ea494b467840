#include "modules/core/src/modules/local/PVHydration.h"

#include <algorithm>

#include "modules/core/src/PVContextInstance.h"
#include "modules/core/src/common/PVShownPath.h"
#include "modules/core/src/modules/local/PVSyncLocal.h"
#include "modules/core/src/storage/PVFileStorage.h"
#include "runtime/base/OVLog.h"
#include "runtime/io/OVIInputStreamBase.h"
#include "runtime/threads/OVCancellationTokenSource.h"
#include "runtime/utils/OVUnicodeConverter.h"

namespace pv {

namespace {

void releaseStream(ov::OVIInputStreamBase* opened) {
  if (opened != nullptr) opened->release();
}

}  // namespace

PVHydration::PVHydration(const CallbackInfo& info,
                         const ov::platform::cloudfiles::OVCfCallbackParameters* params)
    : _info(info), _params(params), _placeholders(ov::fs::OVPlaceholder::instance()) {}

PVHydration::~PVHydration() = default;

bool PVHydration::findRecord() {
  const std::string full =
      ov::OVUnicodeConverter::toUTF8(_info.volumeDosName + _info.normalizedPath);
  const std::optional<PVRecordPath> shown = PVRecordPath::fromLocal(
      ov::fs::OVPath::parse(full), ov::fs::OVPath::parse(_placeholders.syncRoot()), "fetched file");
  if (!shown || shown->isRoot()) {
    OV_LOG(ov::OV_LOG_ERROR, "Fetching data: {0} is not below the sync root\n", full);
    return false;
  }
  // Shown with "/" between the names.
  _relative = shownRecordPath(shown->text());
  _context = static_cast<PVContextInstance*>(_placeholders.fileStorage());
  _connection = _placeholders.webdavClient();
  if (!_context || !_connection) {
    OV_LOG(ov::OV_LOG_ERROR, "Fetching data for {0}: not signed in\n", _relative);
    return false;
  }
  const PVFile record = _context->files().getFileView(*shown);
  if (record.path.empty()) {
    OV_LOG(ov::OV_LOG_ERROR, "Fetching data for {0}: no record\n", _relative);
    return false;
  }
  _stored = PVRecordPath::fromRecord(record.path, "stored file");
  if (!_stored) {
    OV_LOG(ov::OV_LOG_ERROR, "Fetching data for {0}: no server path\n", _relative);
    return false;
  }
  _version = record;
  return true;
}

bool PVHydration::run() {
  if (!findRecord()) return false;
  _size = _info.fileSize;
  // The record names a version of another size than the placeholder shows: one listed
  // since the placeholder was made, whose content has not come yet. That one is fetched.
  if (_version.size >= 0 && static_cast<uint64_t>(_version.size) != _size && !show(_version)) {
    return false;
  }
  for (int listings = 0;; ++listings) {
    const Outcome outcome = fetch();
    if (outcome == Outcome::Done) break;
    if (_stopped) return false;
    if (outcome == Outcome::Failed || listings == kListings) {
      OV_LOG(ov::OV_LOG_ERROR, "Fetching data for {0} failed after {1} of {2} bytes\n", _relative,
             std::to_string(_offset), std::to_string(_size));
      return false;
    }
    // The server holds another version than the one asked for, and nothing of this one
    // reached a reader yet: the version it holds now is fetched instead.
    const std::optional<PVFile> listed = PVContentSources::list(_connection, *_stored);
    if (!listed || (listed->etag == _version.etag && listed->size == _version.size)) {
      OV_LOG(ov::OV_LOG_ERROR, "Fetching data for {0}: the server holds another version\n",
             _relative);
      return false;
    }
    OV_LOG(ov::OV_LOG_INFO, "Fetching data for {0}: the server holds version {1} of {2} bytes\n",
           _relative, listed->entityTag(), std::to_string(listed->size));
    if (listed->size < 0 || !show(*listed)) return false;
    takeListed(*listed);
    const PVFile fetched = *listed;
    _version.etag = fetched.etag;
    _version.size = fetched.size;
    _version.modified = fetched.modified;
  }
  if (!_recorded) recordHash();
  if (!_link.empty()) {
    _context->files().update(
        PVFile(_stored->toRelative()),
        [this](PVFile& row) {
          row.shareLink = _link;
          row.isPlaceholder = 1;
        },
        true);
  }
  return true;
}

bool PVHydration::show(const PVFile& version) {
  const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(version.size, 0));
  if (!_placeholders.fetchAnotherVersion(&_info, size, version.modifiedNs())) {
    OV_LOG(ov::OV_LOG_ERROR, "Fetching data for {0}: it cannot show the server's version\n",
           _relative);
    return false;
  }
  _size = size;
  return true;
}

void PVHydration::takeListed(const PVFile& listed) {
  // As the listing would take it: only into a row still naming the version compared.
  const PVHash compared = _version.etag;
  _context->files().update(
      PVFile(_stored->toRelative()),
      [&compared, &listed](PVFile& row) {
        if (row.etag != compared) return;
        row.etag = listed.etag;
        row.size = listed.size;
        row.modified = listed.modified;
      },
      true);
}

void PVHydration::recordHash() {
  // Recorded as the content of the stored file while its row still names the server
  // version fetched: a newer version downloaded over the file meanwhile keeps its own.
  _hasher->finish();
  const PVHash digest(_hasher->digest().digest.toHex(), 0);
  const PVHash etag = _version.etag;
  _context->files().update(
      PVFile(_stored->toRelative()),
      [&digest, &etag](PVFile& row) {
        if (row.etag == etag) row.hash = digest;
      },
      true);
  _recorded = true;
}

PVHydration::Stream PVHydration::open(uint64_t from, uint64_t count, const std::string& version,
                                      bool tagRequired,
                                      const std::shared_ptr<PVContentSources::Answer>& answer) {
  PVContentSources::Part part;
  part.from = from;
  part.count = count;
  part.ifMatch = version;
  part.tagRequired = tagRequired;
  part.answer = answer;
  return Stream(PVContentSources::open(_connection, *_stored, _size, part), releaseStream);
}

PVHydration::Outcome PVHydration::fetch() {
  _offset = 0;
  _recorded = false;
  // The hasher of a fetch before lets go of the buffers first.
  _hasher = std::make_unique<PVChunkHasher>();
  _firstBlock = std::make_unique<ov::crypto::OVSHA256Ctx>();
  for (auto& buffer : _buffers) {
    if (buffer.size() != PVSyncLocal::kChunkSize) buffer.assign(PVSyncLocal::kChunkSize, 0);
  }
  // The layer asks first for what its opener needs: the first block of the file for a
  // program that reads, all of it for one that waits for the whole file. The rest, when
  // the layer takes more, comes by a second request, of the same version.
  uint64_t first = _size;
  if (_params != nullptr && _params->fetchData.requiredFileOffset == 0 &&
      _params->fetchData.requiredLength > 0 && _params->fetchData.requiredLength < _info.fileSize) {
    first = std::min(_params->fetchData.requiredLength, _size);
  }
  const std::string named = _version.entityTag();
  ov::OVCancellationTokenSource cancellation;
  // Streams outlive the share link's question, which reads through them.
  Stream head(nullptr, releaseStream);
  Stream rest(nullptr, releaseStream);
  std::future<std::string> sharing;
  ov::OVIInputStreamBase* running = nullptr;
  auto askLink = [&sharing](ov::OVIInputStreamBase* linked) {
    sharing = std::async(std::launch::async, [linked]() { return linked->getShareLink(); });
  };
  auto end = [&](Outcome outcome) {
    // A transfer left behind must not hold the stream's release on a full buffer.
    if (running != nullptr && !running->eof()) cancellation.cancel();
    const std::string link = sharing.valid() ? sharing.get() : std::string();
    if (outcome == Outcome::Done) _link = link;
    return outcome;
  };

  const auto headAnswer = std::make_shared<PVContentSources::Answer>();
  head = open(0, first < _size ? first : 0, named, false, headAnswer);
  if (!head) {
    OV_LOG(ov::OV_LOG_ERROR, "Fetching data for {0}: no server path\n", _relative);
    return Outcome::Failed;
  }
  running = head.get();
  head->reset(cancellation.token());
  // The file's public link is asked for beside the transfer of the whole file, on a
  // connection of its own; not for a look at its first bytes.
  if (first == _size) askLink(head.get());
  if (!pass(*head, 0, first < _size)) return end(Outcome::Failed);
  if (!head->isValid()) {
    // Another version, met before a byte of it was handed on, is the next to fetch.
    return end(headAnswer->otherVersion && _offset == 0 ? Outcome::OtherVersion : Outcome::Failed);
  }
  if (_offset != first) return end(Outcome::Failed);
  if (first == _size) return end(Outcome::Done);

  // The rest, of the version the first block was: named by its ETag and saying so, or,
  // after an answer without one, the whole file again, its first block passed over once
  // it was found to be the one handed on.
  _firstBlock->finish();
  const auto restAnswer = std::make_shared<PVContentSources::Answer>();
  const std::string tag = headAnswer->entityTag;
  const uint64_t skip = tag.empty() ? first : 0;
  rest = tag.empty() ? open(0, 0, named, false, restAnswer)
                     : open(first, _size - first, tag, true, restAnswer);
  if (!rest) return end(Outcome::Failed);
  running = rest.get();
  rest->reset(cancellation.token());
  askLink(rest.get());
  if (!pass(*rest, skip, false) || !rest->isValid() || _offset != _size) {
    return end(Outcome::Failed);
  }
  return end(Outcome::Done);
}

bool PVHydration::pass(ov::OVIInputStreamBase& stream, uint64_t skip, bool firstBlock) {
  ov::crypto::OVSHA256Ctx passed;
  uint64_t left = skip;
  while (!stream.eof()) {
    std::vector<unsigned char>& buffer = _buffers[_current];
    const uint64_t read = stream.read(buffer.data(), buffer.size());
    if (read == 0) continue;
    const unsigned char* data = buffer.data();
    uint64_t count = read;
    if (left > 0) {
      const uint64_t over = std::min(left, count);
      passed.update(data, over);
      data += over;
      count -= over;
      left -= over;
      if (left == 0) {
        passed.finish();
        if (passed.digest.toHex() != _firstBlock->digest.toHex()) {
          OV_LOG(ov::OV_LOG_ERROR,
                 "Fetching data for {0}: the server sent another version's first bytes\n",
                 _relative);
          return false;
        }
      }
      if (count == 0) continue;
    }
    if (firstBlock) _firstBlock->update(data, count);
    _hasher->add(data, count);
    // The file's bytes are the server's: the record holds their hash before the last
    // part completes the file, so that no pass ever sees the fetched file without it
    // and takes the fetch for an edit of the user.
    if (_offset + count == _size && stream.eof() && stream.isValid()) recordHash();
    // The layer takes the last chunk of the first block once someone wants more.
    if (!_placeholders.fetchFileData(&_info, data, _offset, count, &_stopped)) return false;
    _offset += count;
    _current = 1 - _current;
  }
  // A whole-file answer that ended before its passed-over part did is no version of it.
  return left == 0;
}

}  // namespace pv
