/*
 * Gives the shared input stream state its defaulted constructor and destructor.
 */
#include "runtime/io/OVInputStreamBase.h"

namespace ov {

OVInputStreamBase::OVInputStreamBase() = default;
OVInputStreamBase::~OVInputStreamBase() = default;

}  // namespace ov
