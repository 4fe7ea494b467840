#pragma once

#include "modules/core/src/common/PVFile.h"
#include "runtime/base/OVAutoPtr.h"

namespace pv {

class PVContextInstance;

// What becomes of a directory once a comparison has placed it: present on both sides,
// missing locally, missing on the server, or to be deleted on one side. Implemented by
// PVDirectoryDiffActions.
class PVIDiffActions {
 public:
  virtual ~PVIDiffActions() = default;
  // `a` is present on both sides (`b` is its counterpart).
  virtual void onSync(const PVFile& a, const PVFile& b,
                      ov::OVAutoPtr<PVContextInstance>& context) = 0;
  // The server directory `a` is missing locally.
  virtual void onCreateLocal(const PVFile& a, ov::OVAutoPtr<PVContextInstance>& context) = 0;
  // The local directory `a` is missing on the server, where it is to be created as `b`.
  virtual void onCreateRemote(const PVFile& a, const PVFile& b,
                              ov::OVAutoPtr<PVContextInstance>& context) = 0;
  virtual void onDeleteLocal(const PVFile& a, ov::OVAutoPtr<PVContextInstance>& context) = 0;
  virtual void onDeleteRemote(const PVFile& a, ov::OVAutoPtr<PVContextInstance>& context) = 0;
};

}  // namespace pv
