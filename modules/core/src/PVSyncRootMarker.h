#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/fs/OVFile.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// The two markers in the root of a sync folder: the hidden system cache folder
// ".parvel.cache" and the hidden marker file ".parvel", a compact JSON object
// {"stamp":<100-ns units since 1970>,"tag":"parvel","user":<user>,"uuid":<database uuid>}
// that ties the folder to one user and one state database.
//
// The marker file is outside input: it is read with a size limit and parsed without
// trusting its shape. A file that is not a marker (not JSON, not an object, "user" not
// a string, too large) reads as missing and is never overwritten by the check.
// One object per thread.
class OV_API PVSyncRootMarker {
 public:
  enum CheckResult {
    MarkerMatches = 0,      // this user and this database
    MarkerMissing = 1,      // no marker file, or a file that is not a marker
    MarkerWithoutUuid = 2,  // this user, no uuid (empty, absent or not a string)
    MarkerOfOtherUser = 3,  // another user (compared byte for byte, case-sensitive)
    MarkerOfOtherUuid = 4,  // this user, another database
  };

  static constexpr const char* kMarkerName = ".parvel";
  static constexpr const char* kCacheFolderName = ".parvel.cache";
  // A marker is a few hundred bytes; anything above this is not read.
  static constexpr size_t kMaxMarkerSize = 64 * 1024;

  PVSyncRootMarker() = default;
  // Builds a fresh record for the sync folder `root` (a directory path) with the cache
  // folder `cacheFolder` (relative, a directory path): "tag" = "parvel", a new "uuid"
  // and the current "stamp". Throws ov::crypto::OVInvalidHashException when no uuid can
  // be made.
  PVSyncRootMarker(const ov::fs::OVPath& root, const ov::fs::OVPath& cacheFolder);

  // Creates the cache folder when missing and makes it hidden and system (a failure is
  // logged). Always true.
  bool createCacheFolder();
  // Only when the marker file does not exist: sets "user" and "uuid" and writes the
  // record as a new hidden system file. Always true; a file that appeared meanwhile is
  // logged and left alone.
  bool createMarkerFile(const std::string& user, const std::string& uuid);
  // Replaces the record by the marker file's first JSON value. A file that cannot be
  // opened leaves the record as it is; one that is not a marker is remembered as such.
  void read();
  CheckResult check(const std::string& user, const std::string& uuid) const;
  // Sets "uuid" and rewrites the marker file (hidden and read-only) through a temporary
  // file renamed over it, so a crash leaves the old or the new marker, never half of
  // one. False when the marker file does not exist or cannot be written.
  bool rewriteUuid(const std::string& uuid);

  // The record as the file holds it: compact, keys in byte order, no line end.
  std::string serialize() const { return stamp.dump(); }
  // Current time in 100-ns units since 1970-01-01 UTC.
  static int64_t nowStamp();

  nlohmann::json stamp;
  ov::fs::OVPath root;
  ov::fs::OVPath cachePath;
  ov::fs::OVFile markerFile;

 private:
  bool _unreadable = false;   // the file exists but is not a marker
  bool _foreignUser = false;  // a marker whose "user" is not a text: nobody we could be
};

}  // namespace pv
