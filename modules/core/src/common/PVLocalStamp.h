#pragma once

#include <string>

#include "modules/core/src/common/PVFile.h"
#include "runtime/base/OVExport.h"
#include "runtime/fs/OVFile.h"

namespace pv {

// What a pass saw of a local file, carried in the record of the command it decided on
// (localUid and the stamp fields), and checked by the command just before it acts: a
// file saved, replaced or removed since is left to the next pass, which decides again
// with what is there then.
namespace localstamp {

// Puts the stamp of the regular file at `path` (a native path) now into `record`; false,
// with the stamp fields cleared, when there is no such file.
OV_API bool take(PVFile& record, const std::string& path);
// Whether `record` carries a stamp.
OV_API bool carried(const PVFile& record);
// The stamp `record` carries.
OV_API ov::fs::OVFile::ContentStamp of(const PVFile& record);
// Whether the file at `path` still has the stamp `record` carries (identity, device, size,
// modification and change time to the nanosecond); true when it carries none. `now`, when
// given, receives the file's stamp as read (empty when it cannot be read).
OV_API bool holds(const PVFile& record, const std::string& path,
                  ov::fs::OVFile::ContentStamp* now = nullptr);

}  // namespace localstamp
}  // namespace pv
