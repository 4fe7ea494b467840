#pragma once

#include <cstdint>

#include "runtime/base/OVExport.h"
#include "runtime/database/OVDBSession.h"

namespace pv {

// Brings the keys of "files_journal" (pathReverse, the path reversed character by
// character) up to date in files written by builds that reversed the path byte by
// byte. Only paths holding multi-byte characters can differ, so only those rows are
// read. A row whose path already has a row under the right key is a duplicate that
// the old key let in: it is dropped and the correctly keyed row kept.
class OV_API PVLookupKeyRepair {
 public:
  // Repairs the keys on `session` in one transaction; returns the rows changed or
  // dropped. Throws ov::OVException on an SQLite error (the transaction is rolled back).
  static uint64_t run(ov::db::OVDBSession& session);
};

}  // namespace pv
