#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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
  // A part of a file's content: `count` bytes from `from` on (a count of 0: the whole
  // file), only of the version the entity tag `ifMatch` names when it is not empty (the
  // stream fails on another). `entityTag`, when given, receives the tag of the version
  // the server sent, before the stream reports the end of its data.
  struct Part {
    uint64_t from = 0;
    uint64_t count = 0;
    std::string ifMatch;
    std::shared_ptr<std::string> entityTag;
  };

  // A new stream (owned by the caller; its transfer starts at reset with a token) of
  // the content of the record path `path` of `size` bytes, or of `part` of it; null when
  // no folder of the account maps the path. Must not block on the network.
  using Opener = std::function<ov::OVIInputStreamBase*(const PVRecordPath& path, uint64_t size,
                                                       const Part& part)>;

  PVContentSources() = delete;

  // Registers `opener` for `connection`, replacing an earlier one.
  static void add(const void* connection, Opener opener);
  // Removes the opener of `connection`; waits for an open that runs.
  static void remove(const void* connection);
  // Opens through the opener of `connection`; null when there is none or it gives none.
  static ov::OVIInputStreamBase* open(const void* connection, const PVRecordPath& path,
                                      uint64_t size);
  static ov::OVIInputStreamBase* open(const void* connection, const PVRecordPath& path,
                                      uint64_t size, const Part& part);
};

}  // namespace pv
