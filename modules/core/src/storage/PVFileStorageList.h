#pragma once

#include <vector>

#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/PVIDirectoryList.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVSharedPtr.h"
#include "runtime/database/OVDBAbstractExtraction.h"
#include "runtime/database/OVDBSession.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// The listing of one folder as the state database knows it: the stored items shown
// directly in the folder, keyed by their display path (so the list is keyed
// like the local folder's listing). Reads once, when built; keeps no connection.
// No blacklist; getDirectory and getRoot give empty paths.
class OV_API PVFileStorageList : public PVIDirectoryList {
 public:
  // Lists `directory` on `session`. `recursive` lists the same rows (the items
  // directly in the folder): the engine compares one level at a time. The session
  // must not be used by another thread meanwhile; threads sharing a store use
  // PVFileStorage::getDirectoryList instead. Throws ov::OVException on SQL errors.
  PVFileStorageList(ov::db::OVDBSession& session, const ov::fs::OVPath& directory, bool recursive);
  // A list of records already read (display path in `path`), in their order.
  explicit PVFileStorageList(const std::vector<PVFile>& records);
  // An empty list, filled by the extraction of rowsInto.
  PVFileStorageList();
  ~PVFileStorageList() override;

  ov::fs::OVPath getDirectory() const override;
  ov::fs::OVPath getRoot() const override;

  // The query of the listing, with the folder's display path bound twice.
  static const char* const QUERY;
  // The query of the listing of a stored folder, with its identifier path bound once.
  static const char* const STORED_FOLDER_QUERY;
  // An extraction that reads each row of QUERY into a record of its own (as
  // OVDBExtraction<PVFile> reads it) and moves it into `list`, which must outlive
  // the statement's run: no row is copied on its way into the list.
  static ov::OVSharedPtr<ov::db::OVDBAbstractExtraction> rowsInto(PVFileStorageList& list);

 private:
  void addAll(const std::vector<PVFile>& records);
};

}  // namespace pv
