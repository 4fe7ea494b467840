/*
 * Holds the out-of-line half of the exception classes declared in the header; each derives
 * directly from ov::OVException, so a handler for one of them does not catch another.
 */
#include "modules/core/src/common/PVCoreExceptions.h"

namespace pv {

OV_IMPLEMENT_EXCEPTION(PVRuntimeException, ::ov::OVException, "PVRuntimeException")
OV_IMPLEMENT_EXCEPTION(PVBadStateException, ::ov::OVException, "PVBadStateException")
OV_IMPLEMENT_EXCEPTION(PVMismatchUUIDException, ::ov::OVException, "PVMismatchUUIDException")
OV_IMPLEMENT_EXCEPTION(PVMismatchUserException, ::ov::OVException, "PVMismatchUserException")
OV_IMPLEMENT_EXCEPTION(PVFileTooLargeException, ::ov::OVException, "PVFileTooLargeException")
OV_IMPLEMENT_EXCEPTION(PVNotSettledException, ::ov::OVException, "PVNotSettledException")

}  // namespace pv
