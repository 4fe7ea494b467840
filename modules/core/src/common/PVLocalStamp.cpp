/*
 * A pass puts a file's stamp into a command's record with take, and the command later calls holds,
 * which reads the file again and compares. Both use the same read, so a file that can't be stamped
 * gives an empty stamp on either side.
 */
#include "modules/core/src/common/PVLocalStamp.h"

namespace pv {
namespace localstamp {

namespace {

ov::fs::OVFile::ContentStamp read(const std::string& path) {
  ov::fs::OVFile::ContentStamp stamp;
  if (path.empty()) return stamp;
  if (!ov::fs::OVFile(ov::fs::OVPath(path.c_str())).getContentStamp(stamp)) {
    // Drops whatever the failed call left behind, so callers can tell failure from the empty
    // identity alone.
    stamp = ov::fs::OVFile::ContentStamp();
  }
  return stamp;
}

}  // namespace

bool take(PVFile& record, const std::string& path) {
  const ov::fs::OVFile::ContentStamp stamp = read(path);
  record.stampDevice = stamp.device;
  record.stampSize = stamp.size;
  record.stampModifiedNs = stamp.modifiedNs;
  record.stampChangedNs = stamp.changedNs;
  if (stamp.identity.empty()) return false;
  record.localUid = stamp.identity;
  return true;
}

bool carried(const PVFile& record) {
  // Both are tested because a failed take clears the times but leaves an older localUid in place.
  return record.stampChangedNs != 0 && !record.localUid.empty();
}

ov::fs::OVFile::ContentStamp of(const PVFile& record) {
  ov::fs::OVFile::ContentStamp stamp;
  stamp.identity = record.localUid;
  stamp.device = record.stampDevice;
  stamp.size = record.stampSize;
  stamp.modifiedNs = record.stampModifiedNs;
  stamp.changedNs = record.stampChangedNs;
  return stamp;
}

bool holds(const PVFile& record, const std::string& path, ov::fs::OVFile::ContentStamp* now) {
  const ov::fs::OVFile::ContentStamp stamp = read(path);
  if (now) *now = stamp;
  if (!carried(record)) return true;
  return !stamp.identity.empty() && stamp == of(record);
}

}  // namespace localstamp
}  // namespace pv
