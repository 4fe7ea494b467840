#pragma once

#include <string>

#include "modules/core/src/common/PVFile.h"
#include "runtime/base/OVExport.h"

namespace pv {

// A record in the dirty pass's tree, small while it waits for the walk: the fields the
// checks before the walk read or change are kept as they are, the whole record as it
// was read is kept packed in one string. A pass over a large folder holds every record
// of it in its tree at once, and a full record is several times larger than its packed
// form (most of its texts are short or empty).
//
// A plain value: copies are independent.
class OV_API PVWalkRecord {
 public:
  PVWalkRecord() = default;
  // Packs `record`; the kept fields start as its own.
  explicit PVWalkRecord(const PVFile& record);

  // The record as it was read, every field as it was given.
  PVFile read() const;
  // The record as it was read with the kept fields as they are now: the record the walk
  // hands on.
  PVFile current() const;

  // The empty record (the tree's root and the folders on the way to a record).
  bool isEmpty() const { return path.empty(); }
  bool isSystemDir() const { return systemDir; }

  std::string path;
  std::string modified;
  PVFile::State localState = PVFile::ON_UNKNOWN;
  PVFile::State remoteState = PVFile::ON_UNKNOWN;
  bool isDirectory = false;
  // Set once the walk has handed the record on and its command was made.
  bool handedOn = false;

 private:
  bool systemDir = false;
  // Every field of the record but its path, in the order of pack().
  std::string packed;
};

}  // namespace pv
