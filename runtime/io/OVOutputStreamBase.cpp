#include "runtime/io/OVOutputStreamBase.h"

#include "runtime/base/OVLog.h"

namespace ov {

OVOutputStreamBase::OVOutputStreamBase() = default;

OVOutputStreamBase::~OVOutputStreamBase() { OV_LOG(OV_LOG_INFO, "~OVOutputStreamBase\n"); }

}  // namespace ov
