#pragma once

#include "modules/core/src/common/PVIDirectoryList.h"
#include "modules/core/src/engine/PVReadAhead.h"
#include "runtime/base/OVAutoPtr.h"

namespace pv {

// Reads the disk listings of the folders next in a walk ahead of it (see PVReadAhead).
//
// Reading a folder earlier than the walk would have is only sound for a `read` that
// looks at the disk alone: the walk's own work between the two moments (comparing the
// folders before, writing the store) never changes the disk, so an early listing shows
// a state the disk could have shown at the later moment too. Whatever depends on the
// store or on other state the walk changes belongs after take, on the walk's thread.
using PVListingReadAhead = PVReadAhead<ov::OVAutoPtr<PVIDirectoryList>>;

}  // namespace pv
