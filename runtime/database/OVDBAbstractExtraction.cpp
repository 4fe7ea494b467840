/*
 * Gives extractions that keep no taken-row flag an empty reset.
 */
#include "runtime/database/OVDBAbstractExtraction.h"

namespace ov {
namespace db {

OVDBAbstractExtraction::~OVDBAbstractExtraction() = default;

void OVDBAbstractExtraction::resetExtracted() {}

}  // namespace db
}  // namespace ov
