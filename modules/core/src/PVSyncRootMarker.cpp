/*
 * Ties a sync root folder to one user and one uuid through a small JSON marker file in that
 * folder. The constructor prepares a fresh stamp in memory, createMarkerFile() writes it when no
 * marker exists, and read() replaces it with what the file holds. check() and rewriteUuid() work
 * on the stamp in memory, so read() has to come before them if they are to see the file's values.
 */
#include "modules/core/src/PVSyncRootMarker.h"

#include <chrono>
#include <sstream>

#include "runtime/base/OVLog.h"
#include "runtime/crypto/OVDigest.h"
#include "runtime/crypto/OVHash.h"
#include "runtime/crypto/OVInvalidHashException.h"
#include "runtime/io/OVInputFilesStream.h"

namespace pv {
namespace {

// A member of another type counts as absent, so a marker with "uuid": 5 yields an empty text here
// instead of a JSON type exception.
std::string stringMember(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::string();
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::string();
  return found->get<std::string>();
}

}  // namespace

PVSyncRootMarker::PVSyncRootMarker(const ov::fs::OVPath& rootPath,
                                   const ov::fs::OVPath& cacheFolder)
    : root(rootPath),
      cachePath(ov::fs::OVPath::join({rootPath, cacheFolder})),
      markerFile(ov::fs::OVPath::join({rootPath, ov::fs::OVPath(kMarkerName)})) {
  ov::crypto::OVHash id;
  if (!ov::crypto::uuid(id)) {
    throw ov::crypto::OVInvalidHashException("Cannot generate uuid", 0);
  }
  // No "user" yet: createMarkerFile() adds it and puts the caller's uuid in place of the one drawn
  // here.
  stamp = nlohmann::json::object();
  stamp["tag"] = "parvel";
  stamp["uuid"] = id.toString();
  stamp["stamp"] = nowStamp();
}

// Counts 100-nanosecond ticks since the system clock's epoch: 1.5 seconds after it gives 15000000.
int64_t PVSyncRootMarker::nowStamp() {
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool PVSyncRootMarker::createCacheFolder() {
  ov::fs::OVFile folder(cachePath);
  if (!folder.directoryExists()) folder.mkdir();
  if (!folder.setAttributes(ov::fs::OVFile::Hidden | ov::fs::OVFile::System)) {
    OV_LOG(ov::OV_LOG_ERROR, "Cannot create hidden cache folder at {0}\n", folder.path());
  }
  return true;
}

bool PVSyncRootMarker::createMarkerFile(const std::string& user, const std::string& uuid) {
  // An existing marker is left alone whoever it names; telling whose it is falls to check().
  if (markerFile.exists()) return true;
  stamp["user"] = user;
  stamp["uuid"] = uuid;
  if (!markerFile.mkfile(ov::fs::OVFile::Hidden | ov::fs::OVFile::System, serialize())) {
    OV_LOG(ov::OV_LOG_ERROR, "Cannot create hidden lockfile at {0}\n", markerFile.path());
  }
  return true;
}

void PVSyncRootMarker::read() {
  std::string content;
  if (!ov::OVInputFilesStream::readBounded(markerFile, content, kMaxMarkerSize)) return;
  // Set before the content is examined, so each early return below leaves the marker unreadable
  // unless it clears the flag itself.
  _unreadable = true;
  if (content.size() > kMaxMarkerSize) {
    OV_LOG(ov::OV_LOG_ERROR, "Sync dir marker {0} is too large\n", markerFile.path());
    return;
  }
  nlohmann::json value;
  try {
    // One value from the start; whatever follows it is not read.
    std::istringstream in(content);
    in >> value;
  } catch (const std::exception& error) {
    OV_LOG(ov::OV_LOG_ERROR, "Sync dir marker {0} is not valid: {1}\n", markerFile.path(),
           error.what());
    return;
  }
  if (!value.is_object()) {
    OV_LOG(ov::OV_LOG_ERROR, "Sync dir marker {0} is not a marker\n", markerFile.path());
    return;
  }
  auto user = value.find("user");
  if (user != value.end() && !user->is_string()) {
    // It names no user we could be: the folder counts as another user's.
    OV_LOG(ov::OV_LOG_ERROR, "Sync dir marker {0} names no user\n", markerFile.path());
    // check() tests _unreadable first and would report MarkerMissing; clearing it lets
    // _foreignUser lead to MarkerOfOtherUser.
    _unreadable = false;
    _foreignUser = true;
    return;
  }
  // Takes the whole object, so members unknown to this class stay in the stamp when rewriteUuid()
  // changes the uuid.
  stamp = std::move(value);
  _unreadable = false;
  _foreignUser = false;
}

// The user is compared before the uuid: for a marker with user "ann" and uuid "u2", asking for
// "bob" gives MarkerOfOtherUser whatever the uuid, while "ann" with "u1" gives MarkerOfOtherUuid.
PVSyncRootMarker::CheckResult PVSyncRootMarker::check(const std::string& user,
                                                      const std::string& uuid) const {
  if (!markerFile.exists() || _unreadable) return MarkerMissing;
  if (_foreignUser || stringMember(stamp, "user") != user) return MarkerOfOtherUser;
  const std::string markerUuid = stringMember(stamp, "uuid");
  if (markerUuid.empty()) return MarkerWithoutUuid;
  if (markerUuid != uuid) return MarkerOfOtherUuid;
  return MarkerMatches;
}

bool PVSyncRootMarker::rewriteUuid(const std::string& uuid) {
  if (!markerFile.exists() || _unreadable || _foreignUser) return false;
  stamp["uuid"] = uuid;
  // The new text goes to a sibling file first, so a failed write leaves the present marker in
  // place.
  ov::fs::OVPath tempPath(markerFile.ncpath());
  tempPath.setFileName(std::string(kMarkerName) + ".tmp");
  ov::fs::OVFile temp(tempPath);
  if (temp.isDirectory() || temp.isLink()) {
    // Not a leftover of ours: a folder of the user's (or a link) stays where it is.
    OV_LOG(ov::OV_LOG_ERROR, "Cannot write sync dir marker {0}: the name is taken\n", temp.path());
    return false;
  }
  if (temp.exists()) temp.rm();
  try {
    if (!temp.mkfile(ov::fs::OVFile::Hidden | ov::fs::OVFile::ReadOnly, serialize())) return false;
  } catch (const ov::OVException& error) {
    OV_LOG(ov::OV_LOG_ERROR, "Cannot write sync dir marker {0}: {1}\n", temp.path(),
           error.message());
    return false;
  }
  if (!ov::fs::OVPath::move(tempPath, markerFile.ncpath())) {
    OV_LOG(ov::OV_LOG_ERROR, "Cannot replace sync dir marker {0}\n", markerFile.path());
    // The temporary file was created read-only, and Windows refuses to delete such a file until
    // that attribute is gone.
    temp.setAttributes(ov::fs::OVFile::Normal);
    temp.rm();
    return false;
  }
  return true;
}

}  // namespace pv
