/*
 * Defines the defaulted constructors and destructors of the input and output stream interfaces,
 * which their headers only declare.
 */
#include "runtime/io/OVIInputStreamBase.h"
#include "runtime/io/OVIOutputStreamBase.h"

namespace ov {

OVIInputStreamBase::OVIInputStreamBase() = default;
OVIInputStreamBase::~OVIInputStreamBase() = default;

OVIOutputStreamBase::OVIOutputStreamBase() = default;
OVIOutputStreamBase::~OVIOutputStreamBase() = default;

}  // namespace ov
