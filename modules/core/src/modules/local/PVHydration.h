#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modules/core/src/common/PVContentSources.h"
#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "modules/core/src/modules/local/PVChunkHasher.h"
#include "runtime/crypto/OVSHA256Ctx.h"
#include "runtime/fs/OVPlaceholder.h"

namespace ov {
class OVIInputStreamBase;
}

namespace pv {

class PVContextInstance;

// One answer to a data request of the placeholder layer: the server's content of the
// file, streamed to the layer in chunks as it arrives, hashed on the way and recorded.
//
// The reader gets one version of the file, never parts of two. The content comes in
// one or two answers (the first block an opener waits for, then the rest), each asked
// for in the version the file's record names (its listing's entity tag) and checked
// against what was asked before any of its bytes are handed on (PVWebdavClient::Fetch):
// the rest is asked for in the version the first answer was, and must say so by its
// ETag; after a first answer without one the rest is taken from a whole-file answer
// whose first bytes are the ones handed on already. An answer that cannot be tied to
// the first fails the request.
//
// A request that meets another version before any byte was handed on (the file
// changed on the server since its placeholder was made) lists the file again and
// fetches the version the server holds now: the placeholder takes its size and
// modified time, the record its entity tag, size and modified time. So does a record
// that names a newer version than its placeholder shows (listed, not yet fetched).
//
// Everything it uses is taken from the placeholder service when it is made. Runs on
// the layer's thread of the request; each request has its own.
class PVHydration {
 public:
  using CallbackInfo = ov::fs::OVPlaceholder::CallbackInfo;

  PVHydration(const CallbackInfo& info,
              const ov::platform::cloudfiles::OVCfCallbackParameters* params);
  PVHydration(const PVHydration&) = delete;
  PVHydration& operator=(const PVHydration&) = delete;
  ~PVHydration();

  // Answers the request; true when the whole file went to the layer and its hash was
  // recorded. Logs why not otherwise. Throws what the state store throws.
  bool run();

  // How often a request lists its file again after meeting another version.
  static constexpr int kListings = 3;

 private:
  enum class Outcome { Done, OtherVersion, Failed };
  using Stream = std::unique_ptr<ov::OVIInputStreamBase, void (*)(ov::OVIInputStreamBase*)>;

  bool findRecord();
  // One fetch of `_version`: the first block, then the rest.
  Outcome fetch();
  // A stream of `count` bytes from `from` on (0: the whole file) of `version` (none when
  // empty), whose answer must carry an entity tag with `tagRequired`.
  Stream open(uint64_t from, uint64_t count, const std::string& version, bool tagRequired,
              const std::shared_ptr<PVContentSources::Answer>& answer);
  // Hands what `stream` gives on to the layer from `_offset` on, after passing over its
  // first `skip` bytes, which must hash as the first block handed on did. False when
  // the layer refused a chunk or the passed-over bytes differ.
  bool pass(ov::OVIInputStreamBase& stream, uint64_t skip, bool firstBlock);
  // The placeholder shows `version` (its size and modified time) from now on.
  bool show(const PVFile& version);
  // The record names `listed` as the server's version, unless it changed meanwhile.
  void takeListed(const PVFile& listed);
  void recordHash();

  const CallbackInfo& _info;
  const ov::platform::cloudfiles::OVCfCallbackParameters* _params;
  ov::fs::OVPlaceholder& _placeholders;
  PVContextInstance* _context = nullptr;
  void* _connection = nullptr;
  std::string _relative;  // the file's display path, for the log
  std::optional<PVRecordPath> _stored;
  // The server version fetched (the record's, then what listing again gave): entity
  // tag, size and modified time; `_size` is what the placeholder shows.
  PVFile _version;
  uint64_t _size = 0;
  // Two chunk buffers: the next chunk is read while the hasher still reads the last one
  // (so they go after the hasher).
  std::vector<unsigned char> _buffers[2];
  int _current = 0;
  // Per fetch: bytes handed to the layer, the hash of all of them and of the first block.
  uint64_t _offset = 0;
  std::unique_ptr<PVChunkHasher> _hasher;
  std::unique_ptr<ov::crypto::OVSHA256Ctx> _firstBlock;
  bool _recorded = false;
  // The layer ended the request itself (every reader left before the file was whole,
  // the file was written to): no failure, and the layer tells why.
  bool _stopped = false;
  std::string _link;
};

}  // namespace pv
