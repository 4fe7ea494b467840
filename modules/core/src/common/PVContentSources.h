#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/PVRecordPath.h"
#include "runtime/base/OVExport.h"

namespace ov {
class OVIInputStreamBase;
}

namespace pv {

// Where hydration reads a file's server content: each server module registers an
// opener under the download connection it hands the placeholder service, and the
// hydration callback, which finds that connection there, opens the content through it.
// So the callback never reaches a module that is gone: a module removes its opener
// before it goes, and an open runs under the registry's lock.
//
// Thread-safe; any thread.
class OV_API PVContentSources {
 public:
  // What a stream learned of the server's answer, left there before it reports the end
  // of its data: the answer's entity tag (without quotes; "" when it had none, or the
  // transfer failed), and whether the transfer failed because the server holds another
  // version than the one named or expected (nothing of that answer was taken).
  struct Answer {
    std::string entityTag;
    bool otherVersion = false;
  };

  // What of a file's content a stream is to get: `count` bytes from `from` on (a count
  // of 0: the whole file), only of the version the entity tag `ifMatch` names when it is
  // not empty (the stream fails on another, and on an answer of another size than
  // expected). With `tagRequired` an answer without an entity tag cannot be tied to that
  // version and fails the stream too. `answer`, when given, receives what the answer
  // said.
  struct Part {
    uint64_t from = 0;
    uint64_t count = 0;
    std::string ifMatch;
    bool tagRequired = false;
    std::shared_ptr<Answer> answer;
  };

  // A new stream (owned by the caller; its transfer starts at reset with a token) of
  // the content of the record path `path` of `size` bytes, or of `part` of it; null when
  // no folder of the account maps the path. Must not block on the network.
  using Opener = std::function<ov::OVIInputStreamBase*(const PVRecordPath& path, uint64_t size,
                                                       const Part& part)>;
  // The server's record of the file at the record path `path` now, as a listing of it
  // alone gives it (entity tag, size, modified time); none when the server holds no file
  // there or could not be asked.
  using Lister = std::function<std::optional<PVFile>(const PVRecordPath& path)>;

  PVContentSources() = delete;

  // Registers `opener` and `lister` for `connection`, replacing earlier ones.
  static void add(const void* connection, Opener opener, Lister lister = Lister());
  // Removes the opener of `connection`; waits for an open that runs.
  static void remove(const void* connection);
  // Opens through the opener of `connection`; null when there is none or it gives none.
  static ov::OVIInputStreamBase* open(const void* connection, const PVRecordPath& path,
                                      uint64_t size);
  static ov::OVIInputStreamBase* open(const void* connection, const PVRecordPath& path,
                                      uint64_t size, const Part& part);
  // Lists the file through the lister of `connection` (under the registry's lock, as an
  // open runs); none when there is no lister or it gives nothing.
  static std::optional<PVFile> list(const void* connection, const PVRecordPath& path);
};

}  // namespace pv
