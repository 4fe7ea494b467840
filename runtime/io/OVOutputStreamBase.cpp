/*
 * Gives the shared output stream state its defaulted constructor and destructor.
 */
#include "runtime/io/OVOutputStreamBase.h"

namespace ov {

OVOutputStreamBase::OVOutputStreamBase() = default;

OVOutputStreamBase::~OVOutputStreamBase() = default;

}  // namespace ov
