/*
 * Supplies the interface's destructor and its default for skipping invalid bytes.
 */
#include "runtime/utils/OVIEncoding.h"

OVIEncoding::~OVIEncoding() = default;

// Never below 1, so a converter that resumes there advances.
int OVIEncoding::invalidSequenceLength(const unsigned char*, int tried) const {
  return tried < 1 ? 1 : tried;
}
