#pragma once

#include "runtime/base/OVException.h"

// The sync core's own members of the runtime's exception family. They add nothing but
// their class name; `message` reads "{name}[{code}]: {message}".
namespace pv {

// Starting or running the sync runtime failed (a module that does not start, for one).
OV_DECLARE_EXCEPTION(OV_API, PVRuntimeException, ::ov::OVException)
// An operation was asked for in a runtime state that does not allow it.
OV_DECLARE_EXCEPTION(OV_API, PVBadStateException, ::ov::OVException)
// The sync folder's stored identifier does not match this installation's.
OV_DECLARE_EXCEPTION(OV_API, PVMismatchUUIDException, ::ov::OVException)
// The sync folder's marker names another user than the signed-in one.
OV_DECLARE_EXCEPTION(OV_API, PVMismatchUserException, ::ov::OVException)
// A server file larger than the free space of the sync folder's volume, on a disk that
// is not full: only that file waits for room, the rest of the sync goes on.
OV_DECLARE_EXCEPTION(OV_API, PVFileTooLargeException, ::ov::OVException)
// A command found the local file it was to read unreadable or gone (removed, renamed or
// being replaced): it did nothing. The row stays as the pass left it, so it is handed on
// again shortly rather than waiting for a change of its own that may never come (a file
// made again just as it was).
OV_DECLARE_EXCEPTION(OV_API, PVNotSettledException, ::ov::OVException)
// Space a download keeps free beyond its own size: such a file has room once this much
// more than its size is free.
constexpr unsigned long long kDownloadSpareBytes = 1024;

}  // namespace pv
